#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlCommand.h"
#include "PeersOptions.h"

TEST(PeersOptions, DefaultsWithoutArguments) {
    ParsedOptions parsed = ParseOptions({});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.port, 5000u);
    EXPECT_EQ(parsed.options.identity, "");
    EXPECT_TRUE(parsed.options.services.empty());
    EXPECT_FALSE(parsed.options.name.has_value());
    EXPECT_FALSE(parsed.options.json);
    EXPECT_FALSE(parsed.options.once);
    EXPECT_FALSE(parsed.options.events);
    EXPECT_FALSE(parsed.options.version);
    EXPECT_EQ(parsed.options.timeoutSeconds, 10u);
}

TEST(PeersOptions, EventsAndVersionAreFlags) {
    ParsedOptions parsed = ParseOptions({"--events", "--once"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.events);
    EXPECT_FALSE(parsed.options.json);
    parsed = ParseOptions({"--version"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.version);
}

TEST(PeersOptions, EveryOptionIsTaken) {
    ParsedOptions parsed =
        ParseOptions({"--port", "5001", "--identity", "id-a", "--service", "101", "--service=-7", "--name",
                      "Desk \"A\"", "--json", "--once", "--timeout=30", "--control", "ctl.txt"});
    ASSERT_EQ(parsed.error, "");
    const PeersOptions& o = parsed.options;
    EXPECT_EQ(o.port, 5001u);
    EXPECT_EQ(o.identity, "id-a");
    EXPECT_EQ(o.services, (std::list<int32_t>{101, -7}));
    ASSERT_TRUE(o.name.has_value());
    EXPECT_EQ(*o.name, "Desk \"A\"");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.once);
    EXPECT_EQ(o.timeoutSeconds, 30u);
    EXPECT_EQ(o.controlFile, "ctl.txt");
}

TEST(PeersOptions, AnEmptyNameIsANameAndOptionLikeValuesAreValues) {
    ParsedOptions parsed = ParseOptions({"--name", "", "--identity", "--json"});
    ASSERT_EQ(parsed.error, "");
    ASSERT_TRUE(parsed.options.name.has_value());
    EXPECT_EQ(*parsed.options.name, "");
    EXPECT_EQ(parsed.options.identity, "--json");
    EXPECT_FALSE(parsed.options.json);
}

TEST(PeersOptions, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--port"}, "--port needs a value"},
        {{"--port", "0"}, "--port needs a number from 1 to 65535, not \"0\""},
        {{"--port", "65536"}, "--port needs a number from 1 to 65535, not \"65536\""},
        {{"--port", "50x"}, "--port needs a number from 1 to 65535, not \"50x\""},
        {{"--port", "+5"}, "--port needs a number from 1 to 65535, not \"+5\""},
        {{"--port", " 5"}, "--port needs a number from 1 to 65535, not \" 5\""},
        {{"--port", "1", "--port", "2"}, "--port given twice"},
        {{"--service", "2147483648"}, "--service needs a 32-bit signed number, not \"2147483648\""},
        {{"--service", "-"}, "--service needs a 32-bit signed number, not \"-\""},
        {{"--service", "99999999999999999999"},
         "--service needs a 32-bit signed number, not \"99999999999999999999\""},
        {{"--once", "--timeout", "0"}, "--timeout needs a number of seconds from 1 to 3600, not \"0\""},
        {{"--timeout", "5"}, "--timeout is only used with --once"},
        {{"--json=1"}, "--json takes no value"},
        {{"--events=yes"}, "--events takes no value"},
        {{"--version=2"}, "--version takes no value"},
        {{"--json", "--events"}, "--json and --events are two outputs: choose one"},
        {{"--name", "a", "--name", "b"}, "--name given twice"},
        {{"--control", ""}, "--control needs a file name"},
        {{"--verbose"}, "unknown argument \"--verbose\""},
        {{"5000"}, "unknown argument \"5000\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseOptions(c.args).error, c.error) << c.args[0];
    }
}

TEST(PeersOptions, ServiceLimitsAreAccepted) {
    ParsedOptions parsed =
        ParseOptions({"--service", "-2147483648", "--service", "2147483647", "--port", "65535"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.services, (std::list<int32_t>{INT32_MIN, INT32_MAX}));
    EXPECT_EQ(parsed.options.port, 65535u);
}

TEST(ControlCommandLine, CommandsAndRefusals) {
    using Kind = ControlCommand::Kind;
    struct Case {
        const char* line;
        Kind kind;
        const char* name;
        int32_t service;
    };
    const Case cases[] = {
        {"name Lab PC 2", Kind::Name, "Lab PC 2", 0},
        {"name \r", Kind::Name, "", 0},  // an empty name, CRLF line end
        {"service 102", Kind::Service, "", 102},
        {"unservice 101\r", Kind::Unservice, "", 101},
        {"service", Kind::Invalid, "", 0},
        {"service ten", Kind::Invalid, "", 0},
        {"name", Kind::Invalid, "", 0},
        {"quit", Kind::Invalid, "", 0},
    };
    for (const Case& c : cases) {
        ControlCommand command = ParseControlCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.name, c.name) << c.line;
        EXPECT_EQ(command.service, c.service) << c.line;
        EXPECT_EQ(command.error.empty(), c.kind != Kind::Invalid) << c.line;
    }
}
