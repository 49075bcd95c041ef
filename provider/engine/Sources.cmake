# The engines' sources, named once: the product's build (provider/) and the
# native tests and fuzz targets (native/) both take this list.
set(MDNS_ENGINE_SOURCES
  DnsName.cpp NameKey.cpp DnsMessageParser.cpp DnsMessageWriter.cpp RecordCache.cpp MdnsContext.cpp
  MdnsResponder.cpp MdnsQuerier.cpp MdnsEngine.cpp ControlNames.cpp InstanceCaps.cpp
  DnsUpdateWriter.cpp Secret.cpp TsigSigner.cpp WideAreaContext.cpp WideAreaExchanges.cpp
  WideAreaRegistrar.cpp WideAreaPoller.cpp WideAreaEngine.cpp WireReader.cpp)
list(TRANSFORM MDNS_ENGINE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
