# The pure DNS-SD client code that every dnssd.dll of ours shares, named once
# for the product's build (platform/) and the native tests and fuzz targets
# (native/).
set(DNSSD_SHARED_SOURCES TxtRecord.cpp FullName.cpp)
list(TRANSFORM DNSSD_SHARED_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
