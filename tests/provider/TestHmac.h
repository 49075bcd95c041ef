// The HMAC-SHA256 that the wide-area tests sign with: the product's own
// (Windows CNG) under Wine, a portable one in the native sanitizer build.
#pragma once

#ifdef _WIN32
#include "BcryptHmac.h"
using TestHmac = BcryptHmac;
#else
#include "PortableHmac.h"
using TestHmac = PortableHmac;
#endif
