# The English file is what lupdate makes of the windows' sources: lupdate run over a copy of it, as the
# update_translations target runs it, leaves the copy as it was. A text added, changed or removed in
# the code without "cmake --build <dir> --target update_translations" fails here.
# Run as: cmake -DLUPDATE=<lupdate> -DGENERATOR=<GenerateLUpdateProject.cmake> -DPROJECT=<vela_ui_project.cmake>
#               -DTS=<vela_en.ts> -DWORK=<scratch folder> -P translations_current.cmake
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
configure_file("${TS}" "${copy}" COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -DIN_FILE=${PROJECT} -DOUT_FILE=${WORK}/project.json -P ${GENERATOR}
                RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "cannot write the lupdate project from ${PROJECT}")
endif()
execute_process(COMMAND ${LUPDATE} -project ${WORK}/project.json -ts ${copy} -source-language ru_RU
                        -no-obsolete -locations none
                RESULT_VARIABLE updated OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT updated EQUAL 0)
  message(FATAL_ERROR "lupdate failed:\n${said}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${TS}" "${copy}" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${TS} is not what lupdate makes of the sources (see ${copy}):\n${said}\n"
                      "run the update_translations target and translate the new texts")
endif()
message(STATUS "${name} matches the sources")
