# What every binary that we ship gets: a version resource, and its debug
# information moved into a file of its own beside it.
#
#   vorqa_ship(TARGET DESCRIPTION)
#
# After each link, X.dll becomes X.dll (stripped, with a .gnu_debuglink
# section naming its debug file) and X.dll.debug (the DWARF and the symbol
# table), so the binary in the build tree is the one that is installed and
# tested, and gdb finds the symbols beside it.
find_program(VORQA_OBJCOPY NAMES ${CMAKE_OBJCOPY} x86_64-w64-mingw32-objcopy REQUIRED)

set_property(GLOBAL PROPERTY VORQA_SHIPPED_TARGETS "")

function(vorqa_ship target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VORQA_RC_FILETYPE VFT_APP)
  else()
    set(VORQA_RC_FILETYPE VFT_DLL)
  endif()
  set(VORQA_RC_DESCRIPTION "${description}")
  set(VORQA_RC_INTERNAL_NAME "${target}")
  set(VORQA_RC_TARGET "${target}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VORQA_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${VORQA_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY VORQA_SHIPPED_TARGETS ${target})
endfunction()
