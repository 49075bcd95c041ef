// Linked into every test program that holds the library's classes itself:
// the log capture flushes the library's logger before it reads.
#include "LogCapture.h"
#include "diag/CLogger.h"

namespace {

const bool registered = [] {
    logcapture::SetFlush([] { logger.Flush(); });
    return true;
}();

}  // namespace
