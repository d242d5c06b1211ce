# vela_store links the SQLite C library.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(vela_store PUBLIC PkgConfig::SQLITE3)
# The data package: zip reading through minizip.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(vela_store PUBLIC PkgConfig::MINIZIP)
