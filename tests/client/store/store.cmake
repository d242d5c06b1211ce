# Object store tests (label store): values and conditions, schema check, row sets.
vela_add_test(store_values_test SOURCES values_test.cpp LIBS vela_store LABELS store)
vela_add_test(store_schema_test SOURCES schema_test.cpp TestEntities.cpp
              LIBS vela_store vela_test_support LABELS store)
vela_add_test(store_objects_test SOURCES objects_test.cpp TestEntities.cpp
              LIBS vela_store vela_test_support LABELS store)
vela_add_fuzzer(store_condition_fuzz SOURCES condition_fuzz.cpp LIBS vela_store
                CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/condition LABELS store)
vela_add_test(store_registry_test SOURCES registry_test.cpp TestEntities.cpp
              LIBS vela_store vela_test_support LABELS store)
