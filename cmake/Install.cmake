# The SDK tree that `cmake --install` (make install PREFIX=...) and make dist
# lay out:
#   include/Vorqa_Api.h, include/Vorqa_ApiC.h
#   bin/Vorqa_Api.dll, bin/Vorqa_ApiC.dll, bin/dnssd.dll, bin/dnssd-config.exe,
#       bin/vorqa-peers.exe, each with its .debug file
#   lib/libVorqa_Api.dll.a, lib/libVorqa_ApiC.dll.a
#   lib/cmake/Vorqa_Api/: the package (targets Vorqa_Api::Vorqa_Api and
#       Vorqa_Api::Vorqa_ApiC; Vorqa_Api_DNSSD_DLL, the provider's path)
#   README.md, CHANGELOG.md, docs/API.md, docs/dnssd.md (provider/README.md),
#       samples/
include(CMakePackageConfigHelpers)

set(VORQA_PACKAGE_DIR lib/cmake/Vorqa_Api)
set(VORQA_INSTALL_BINDIR bin)

install(TARGETS Vorqa_Api Vorqa_ApiC EXPORT Vorqa_ApiTargets
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib)
install(FILES include/Vorqa_Api.h include/Vorqa_ApiC.h DESTINATION include)
# The provider and the tools are run, never linked: no import library.
install(PROGRAMS $<TARGET_FILE:dnssd> $<TARGET_FILE:dnssd-config> $<TARGET_FILE:vorqa-peers> DESTINATION bin)
get_property(shipped GLOBAL PROPERTY VORQA_SHIPPED_TARGETS)
foreach(target ${shipped})
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION bin)
endforeach()

install(EXPORT Vorqa_ApiTargets NAMESPACE Vorqa_Api:: DESTINATION ${VORQA_PACKAGE_DIR})
configure_package_config_file(cmake/Vorqa_ApiConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Vorqa_ApiConfig.cmake
  INSTALL_DESTINATION ${VORQA_PACKAGE_DIR}
  PATH_VARS VORQA_INSTALL_BINDIR)
# The exports are fixed within a major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Vorqa_ApiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Vorqa_ApiConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Vorqa_ApiConfigVersion.cmake
        DESTINATION ${VORQA_PACKAGE_DIR})

install(FILES README.md CHANGELOG.md DESTINATION .)
install(FILES docs/API.md DESTINATION docs)
install(FILES provider/README.md DESTINATION docs RENAME dnssd.md)
install(DIRECTORY samples/ DESTINATION samples)

# make dist: build/dist/Vorqa_Api-<version>-win64.zip of the installed tree.
set(VORQA_DIST_NAME Vorqa_Api-${PROJECT_VERSION}-win64)
set(VORQA_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${VORQA_DIST_DIR})
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORQA_DIST_DIR}/${VORQA_DIST_NAME} ${VORQA_DIST_DIR}/${VORQA_DIST_NAME}.zip
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${VORQA_DIST_DIR}/${VORQA_DIST_NAME}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VORQA_DIST_NAME}.zip --format=zip ${VORQA_DIST_NAME}
  WORKING_DIRECTORY ${VORQA_DIST_DIR}
  COMMENT "Writing ${VORQA_DIST_DIR}/${VORQA_DIST_NAME}.zip"
  VERBATIM)
add_dependencies(dist ${shipped})
