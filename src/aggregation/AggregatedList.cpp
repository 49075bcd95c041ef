#include "aggregation/AggregatedList.h"

AggregatedList::AggregatedList(BonjourDiscovery* discovery) : discovery(discovery) {}
