// Control functions of the scripted dnssd.dll, a test double of the DNS-SD
// client library. Link the import library (target scripted_dnssd) and copy the
// DLL beside the test exe (vorqa_add_wine_test ... DLLS scripted_dnssd): the
// test and the library under test then share the one loaded dnssd.dll.
//
// What the double does:
// - Every DNSServiceRegister, DNSServiceBrowse, DNSServiceQueryRecord and
//   DNSServiceUpdateRecord call is recorded (ScriptedDnssd_GetCall), also a
//   failed one. An operation counts as open from a successful start until
//   DNSServiceRefDeallocate.
// - Replies exist only when a test pushes them. Each open operation has its
//   own socket (UDP, bound to 127.0.0.1) that select sees readable exactly
//   while replies are pending for it.
// - DNSServiceProcessResult delivers every reply pending for the operation, in
//   push order, on the calling thread; every reply but the last gets
//   kDNSServiceFlagsMoreComing, the last has it cleared. With nothing
//   pending it returns 0 at once (it never blocks).
// - DNSServiceRefDeallocate may be called from any thread, also inside a reply
//   callback; no reply of a deallocated operation is delivered after it.
// - TXTRecord* and DNSServiceConstructFullName are the shared pure code.
//
// Example:
//   ScriptedBrowseReply replies[] = {
//       {kDNSServiceFlagsAdd, 2, 0, "peer-a", "_vok-tu._tcp.", "local."},
//       {0, 2, 0, "peer-a", "_vok-tu._tcp.", "local."}};
//   ScriptedDnssd_PushBrowseReplies(replies, 2);   // both in one ProcessResult
//   ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
#pragma once

#include <cstdint>

#include "platform/dnssd/DnssdTypes.h"

#ifdef SCRIPTED_DNSSD_BUILDING
#define SCRIPTED_DNSSD_API extern "C" __declspec(dllexport)
#else
#define SCRIPTED_DNSSD_API extern "C" __declspec(dllimport)
#endif

enum ScriptedKind : int32_t {
    SCRIPTED_REGISTER = 0,
    SCRIPTED_BROWSE = 1,
    SCRIPTED_QUERY = 2,
    SCRIPTED_UPDATE = 3,
};

// One recorded call. Texts longer than their field are cut; a null text is
// recorded as "" with its ...Null flag set.
struct ScriptedCall {
    int32_t result;  // what the call returned
    uint8_t open;    // its operation is still open (register, browse, query)
    uint32_t flags;
    uint32_t interfaceIndex;  // register, browse, query
    char name[256];           // register: instance name
    uint8_t nameNull;
    char regtype[256];  // register, browse
    char domain[256];   // register, browse
    uint8_t domainNull;
    char host[256];  // register
    uint8_t hostNull;
    uint16_t port;          // register: as passed, in network byte order
    char fullName[1009];    // query
    uint16_t rrtype;        // query
    uint16_t rrclass;       // query
    int32_t registration;   // update: index of the register call it updates; -1 when unknown
    uint8_t recordRefNull;  // update: DNSRecordRef was null (the primary TXT record)
    uint32_t ttl;           // update
    uint16_t dataLength;    // register: TXT length; update: rdlen (as passed)
    uint8_t data[2048];     // their first bytes
};

struct ScriptedBrowseReply {
    DNSServiceFlags flags;  // kDNSServiceFlagsAdd or 0; MoreComing is set by the double
    uint32_t interfaceIndex;
    DNSServiceErrorType error;
    const char* serviceName;  // null is delivered as null
    const char* regtype;
    const char* domain;
};

struct ScriptedQueryAnswer {
    DNSServiceFlags flags;  // MoreComing is set by the double
    DNSServiceErrorType error;
    uint16_t rrtype;
    uint16_t rdlen;
    const void* rdata;
};

// Forgets the recorded calls, the failures and the process delay; open
// operations stay open (their later updates show registration -1), pending
// replies stay pending.
SCRIPTED_DNSSD_API void ScriptedDnssd_Reset();

// Makes every later call of the kind (register, browse, query or update) fail
// with the error, without starting an operation; 0 ends the failure.
SCRIPTED_DNSSD_API void ScriptedDnssd_SetFailure(int32_t kind, DNSServiceErrorType error);

// Makes every later DNSServiceProcessResult sleep this long before it
// delivers (a DNS-SD connection that hangs); 0 ends it. Reset clears it too.
SCRIPTED_DNSSD_API void ScriptedDnssd_SetProcessDelay(uint32_t delayMs);
// With 1, every later DNSServiceProcessResult waits before it delivers until
// ScriptedDnssd_HoldProcessing(0) (or Reset) lets it go: a connection that
// hangs for as long as a test wants. HeldCount: the calls waiting now.
SCRIPTED_DNSSD_API void ScriptedDnssd_HoldProcessing(int32_t hold);
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_HeldCount();

SCRIPTED_DNSSD_API int32_t ScriptedDnssd_CallCount(int32_t kind);
// Copies the index-th recorded call of the kind; 0, or -1 when there is none.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_GetCall(int32_t kind, int32_t index, ScriptedCall* out);
// Operations of the kind started and not yet deallocated.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_OpenCount(int32_t kind);
// Open queries whose full name equals the text (ASCII case ignored).
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_OpenQueriesFor(const char* fullName);

// Queue replies to every open operation of the kind (queries: those for the
// full name, ASCII case ignored; the answer carries the query's interface,
// class IN and TTL 4500). Each returns the number of operations reached.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_PushRegisterReply(DNSServiceFlags flags, DNSServiceErrorType error,
                                                           const char* name, const char* regtype,
                                                           const char* domain);
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_PushBrowseReplies(const ScriptedBrowseReply* replies, int32_t count);
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_PushQueryAnswers(const char* fullName, const ScriptedQueryAnswer* answers,
                                                          int32_t count);
// The same, to the open queries for the full name on one interface only.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_PushQueryAnswersOn(const char* fullName, uint32_t interfaceIndex,
                                                            const ScriptedQueryAnswer* answers, int32_t count);

// Replies queued but not yet delivered, or whose callback is still running.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_PendingCount();
// Waits until ScriptedDnssd_PendingCount() is 0: 0, or -1 after the time-out.
SCRIPTED_DNSSD_API int32_t ScriptedDnssd_WaitDelivered(uint32_t timeoutMs);
