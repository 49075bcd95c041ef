#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceFile.h"

TEST(DeviceFile, ParsesDevicesAndSkipsWhatDoesNotParse) {
    const std::string text =
        "# deviceMac interfaceMac name\r\n"
        "02:11:22:33:44:55 00:00:00:00:00:00 Tablet\r\n"
        "\n"
        "0a:0b:0c:0d:0e:0f 12:34:56:78:9A:BC  Lab phone two\n"
        "02:11:22:33:44 00:00:00:00:00:00 short mac\n"
        "zz:11:22:33:44:55 00:00:00:00:00:00 not hex\n"
        "02:11:22:33:44:55\n";
    auto devices = ParseDeviceFile(text);
    ASSERT_EQ(devices.size(), 2u);
    const uint8_t mac0[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t zero[6] = {};
    EXPECT_EQ(std::memcmp(devices[0].deviceMac, mac0, 6), 0);
    EXPECT_EQ(std::memcmp(devices[0].interfaceMac, zero, 6), 0);
    EXPECT_STREQ(devices[0].deviceName, "Tablet");
    const uint8_t mac1[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(std::memcmp(devices[1].interfaceMac, mac1, 6), 0);
    EXPECT_STREQ(devices[1].deviceName, "Lab phone two");
}

TEST(DeviceFile, LongNameIsCutInsideItsField) {
    auto devices = ParseDeviceFile("02:11:22:33:44:55 00:00:00:00:00:00 " + std::string(400, 'n'));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(std::strlen(devices[0].deviceName), sizeof(devices[0].deviceName) - 1);
}
