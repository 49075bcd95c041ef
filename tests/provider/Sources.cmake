# The engines' tests, named once: they run under Wine (here) and in the
# native sanitizer build (native/, make check). Plain C++ only: what needs
# Windows (the hosts, the entry points) is tested beside them, not here.
set(ENGINE_TEST_SOURCES ResponderTest.cpp QuerierTest.cpp CacheTest.cpp ParserTest.cpp DualStackTest.cpp)
set(WIDE_AREA_TEST_SOURCES WideAreaTest.cpp WideAreaExchangesTest.cpp WideAreaRegistrarTest.cpp WideAreaPollerTest.cpp)
set(TSIG_TEST_SOURCES TsigSignerTest.cpp)
list(TRANSFORM TSIG_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM ENGINE_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM WIDE_AREA_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
