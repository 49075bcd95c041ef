// The reader of the peer TXT record, with the DNS-SD binding bound to the
// scripted dnssd.dll (its TXT helpers are the shared ones).
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <map>
#include <string>

#include "LogCapture.h"
#include "TxtBytes.h"
#include "dnssd/PeerTxtReader.h"

namespace {

using Pairs = std::map<std::string, std::string>;
using Bytes = std::list<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

PeerTxtFields ReadOnce(const std::string& txt) {
    PeerTxtFields fields;
    PeerTxtReader::Read(fields, static_cast<uint16_t>(txt.size()), txt.data());
    return fields;
}

}  // namespace

TEST(PeerTxtReader, MacIpPairs) {
    struct Case {
        std::string item;
        Pairs pairs;
    };
    const Case cases[] = {
        {"MI1=00:1A:2B:3C:4D:5E&192.168.1.20", {{"00:1A:2B:3C:4D:5E", "192.168.1.20"}}},
        {"MI1=0011&", {{"0011", ""}}},
        {"MI1=001122", {{"001122", ""}}},  // no "&": all of it is the MAC
        {"MI7=a&b&c", {{"a", "b&c"}}},     // split at the first "&" only
        {"MAC&IP=aa&10.0.0.1", {{"aa", "10.0.0.1"}}},
        {"MAC&IP2=bb&10.0.0.2", {{"bb", "10.0.0.2"}}},
        {"MIX=cc&1", {{"cc", "1"}}},                       // any key beginning with "MI"
        {"mi1=dd&1", {}},                                  // keys are case-sensitive
        {std::string("MI1=ee&1\0zz", 11), {{"ee", "1"}}},  // the text ends at a zero byte
    };
    for (const Case& c : cases) EXPECT_EQ(ReadOnce(TxtBytes({c.item})).macToIp, c.pairs) << c.item;
    // The same MAC twice keeps the later IP text.
    EXPECT_EQ(ReadOnce(TxtBytes({"MI1=aa&1", "MI2=aa&2"})).macToIp, (Pairs{{"aa", "2"}}));
}

TEST(PeerTxtReader, PairsWithoutMacAreRefused) {
    for (const char* item : {"MI1=&1.2.3.4", "MI1=&", "MI2=", "MAC&IP=&10.0.0.1"}) {
        logcapture::Clear();
        PeerTxtFields f = ReadOnce(TxtBytes({item, "MI9=aa&1"}));
        EXPECT_EQ(f.macToIp, (Pairs{{"aa", "1"}})) << item;
        EXPECT_TRUE(logcapture::Contains("refused: no MAC")) << item;
    }
}

TEST(PeerTxtReader, Ports) {
    struct Case {
        std::string item;
        int32_t port;
        bool refused;  // logged as refused
    };
    const Case cases[] = {
        {"P=5000", 5000, false},
        {"P= \t+42xyz", 42, false},
        {"PORT=65535", 65535, false},
        {"P=1", 1, false},
        {"PORT=abc", 0, true},
        {"P=-5", 0, true},
        {"PORT=-42", 0, true},
        {"P=", 0, true},
        {"P=0", 0, true},
        {"P=65536", 0, true},
        {"P=-99999999999", 0, true},
        {"P=99999999999999999999999", 0, true},
        {"p=12", 0, false},  // not a port key
    };
    for (const Case& c : cases) {
        logcapture::Clear();
        EXPECT_EQ(ReadOnce(TxtBytes({c.item})).peerPort, c.port) << c.item;
        EXPECT_EQ(logcapture::Contains("refused: not in 1-65535"), c.refused) << c.item;
    }
}

TEST(PeerTxtReader, LeadingNumbers) {
    struct Case {
        std::string text;
        int32_t number;
    };
    const Case cases[] = {
        {"-5", -5},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},  // beyond 32 bits: saturates
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerTxtReader::LeadingNumber(c.text), c.number) << c.text;
}

TEST(PeerTxtReader, KeysAndDictionary) {
    const std::string txt = TxtBytes({
        "AN=Kitchen PC",
        "GUID=guid-1",
        "g=lower",                  // only in the dictionary
        "Sx=AB",                    // any key beginning with "S"
        std::string("S=a\0cd", 6),  // zero byte: whole in services, cut in the dictionary
        "",                         // empty item: skipped
        "=",                        // empty key, empty value: skipped
        "flag",                     // a key without "=": value ""
        "Other=x",
    });
    PeerTxtFields f = ReadOnce(txt);
    EXPECT_EQ(f.advertisedName, "Kitchen PC");
    EXPECT_EQ(f.machineGuid, "guid-1");
    EXPECT_EQ(f.services, ToBytes(std::string("ABa\0cd", 6)));
    EXPECT_EQ(f.txtValues, (Pairs{{"AN", "Kitchen PC"},
                                  {"GUID", "guid-1"},
                                  {"g", "lower"},
                                  {"Sx", "AB"},
                                  {"S", "a"},
                                  {"flag", ""},
                                  {"Other", "x"}}));
    EXPECT_EQ(f.peerPort, 0);
}

TEST(PeerTxtReader, LaterRecordsReplacePairsAndServicesOnly) {
    PeerTxtFields f;
    const std::string first = TxtBytes({"AN=a", "G=g1", "P=1", "MI1=m1&i1", "S=AbcD", "X=1"});
    const std::string second = TxtBytes({"MI1=m2&i2", "S=abcd", "Y=2"});
    PeerTxtReader::Read(f, static_cast<uint16_t>(first.size()), first.data());
    PeerTxtReader::Read(f, static_cast<uint16_t>(second.size()), second.data());
    EXPECT_EQ(f.machineGuid, "g1");
    EXPECT_EQ(f.advertisedName, "a");
    EXPECT_EQ(f.peerPort, 1);
    EXPECT_EQ(f.macToIp, (Pairs{{"m2", "i2"}}));
    EXPECT_EQ(f.services, ToBytes("abcd"));
    EXPECT_EQ(f.txtValues.size(), 7u);  // AN G P MI1 S X of the first, Y of the second
    EXPECT_EQ(f.txtValues["S"], "abcd");
    // An empty record empties the pairs and services.
    PeerTxtReader::Read(f, 0, nullptr);
    EXPECT_TRUE(f.macToIp.empty());
    EXPECT_TRUE(f.services.empty());
    EXPECT_EQ(f.machineGuid, "g1");
}

TEST(PeerTxtReader, MalformedRecordsStopWithoutReadingPastTheEnd) {
    // The second item claims 40 bytes of which 3 are there.
    const std::string txt = std::string(
                                "\x03"
                                "P=7",
                                4) +
                            std::string(
                                "\x28"
                                "S=A",
                                4);
    PeerTxtFields f = ReadOnce(txt);
    EXPECT_EQ(f.peerPort, 7);
    EXPECT_TRUE(f.services.empty());
    EXPECT_EQ(f.txtValues.size(), 1u);
}

TEST(PeerTxtReader, PeerTextsAreLogArgumentsOnly) {
    logcapture::Clear();
    ReadOnce(TxtBytes({"P=%s%s%n", "MI1=%s%n&%x"}));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- port- %s%s%n"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- Mac&IP- %s%n&%x"));
}
