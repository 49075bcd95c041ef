// The TXT record writer over its 512-byte buffer (TXT helpers of the scripted dnssd.dll).
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "TxtBytes.h"
#include "dnssd/PeerTxtWriter.h"

namespace {

std::string Bytes(const PeerTxtWriter& txt) {
    return std::string(static_cast<const char*>(txt.Bytes()), txt.Length());
}

}  // namespace

TEST(PeerTxtWriter, ItemsStandInOrderWithTheirValues) {
    PeerTxtWriter txt;
    txt.Set("AN", "Desk");
    txt.Set("P", "5000");
    txt.Set("S", std::list<uint8_t>{'a', 0, 'c'});
    txt.Set("E", std::list<uint8_t>{});
    EXPECT_EQ(Bytes(txt), TxtBytes({"AN=Desk", "P=5000", std::string("S=a\0c", 5), "E="}));
}

TEST(PeerTxtWriter, ItemsThatDoNotFitAreMissing) {
    logcapture::Clear();
    PeerTxtWriter txt;
    const std::string full(253, 'v');  // "G=" + 253 bytes: exactly one 255-byte item
    txt.Set("G", full);
    txt.Set("X", std::string(254, 'v'));  // one byte too long for an item: refused
    txt.Set("H", full);                   // 512 - 256 - 256 = 0 bytes left after this one
    txt.Set("P", "1");                    // the record is full
    EXPECT_EQ(txt.Length(), 512);
    EXPECT_EQ(Bytes(txt), TxtBytes({"G=" + full, "H=" + full}));
    EXPECT_TRUE(
        logcapture::Contains("PeerTxtWriter::Set -- X - value of 254 bytes does not fit in a TXT item, left out"));
}
