// Every static object of the library is defined here, in one translation
// unit, because their order is fixed: dnssd.dll is loaded first and released
// last, and the logger outlives everything that logs.
#include "api/LibraryGlobals.h"

#include "api/AdvertisedName.h"
#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/ServiceType.h"
#include "identity/MachineGuidCache.h"
#include "platform/win/ExceptionPoolRelease.h"

[[gnu::init_priority(101)]] ExceptionPoolRelease exceptionPoolRelease;
DnssdLibrary dnssdLibrary;
CLogger logger;
MachineGuidCache machineGuidCache;
const std::string serviceTypeText = "_vok-tu._tcp.";
FifoLock apiLock;
AdvertisedName advertisedName;
thread_local bool inClientCallback = false;
