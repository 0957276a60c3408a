/*
 * Checks how the text of an Ivy bus address, a comma-separated list of domains with an optional
 * port, becomes a list of broadcast or multicast addresses and a port number. Two tables drive
 * parameterised tests, one of accepted texts and one of refused texts with their exact messages. A
 * separate test covers the recognition of multicast groups.
 */
#include "ivy/Address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

struct Good {
    std::string text;
    // In the order of the text, with missing trailing numbers filled with 255: "10.3" becomes
    // 10.3.255.255.
    std::vector<std::string> domains;
    std::uint16_t port;
};

const Good good[] = {
    {"127.255.255.255:2010", {"127.255.255.255"}, 2010},
    {"127:3456", {"127.255.255.255"}, 3456},
    {"10.3:4000", {"10.3.255.255"}, 4000},
    {"10.3.4:4000", {"10.3.4.255"}, 4000},
    {":4000", {"127.255.255.255"}, 4000},
    {"", {"127.255.255.255"}, 2010},
    {"192.168.1.255", {"192.168.1.255"}, 2010},
    {"127,224.5.6.7:5000", {"127.255.255.255", "224.5.6.7"}, 5000},
    {"239.255.0.1:65535", {"239.255.0.1"}, 65535},
};

class GoodAddress : public testing::TestWithParam<Good> {};

TEST_P(GoodAddress, GivesDomainsAndPort) {
    const ivy::BusAddress bus = ivy::bus_address_of_string(GetParam().text);
    std::vector<std::string> domains;
    for (const ivy::Domain& d : bus.domains)
        domains.push_back(d.text());
    EXPECT_EQ(domains, GetParam().domains);
    EXPECT_EQ(bus.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodAddress, testing::ValuesIn(good));

// Multicast groups are those whose first number is 224 to 239, so the neighbours 223 and 240 are
// tested too.
TEST(Domain, TellsMulticastGroups) {
    EXPECT_TRUE(ivy::bus_address_of_string("224.0.0.0:1").domains[0].multicast());
    EXPECT_TRUE(ivy::bus_address_of_string("239.1:1").domains[0].multicast());
    EXPECT_FALSE(ivy::bus_address_of_string("223.1:1").domains[0].multicast());
    EXPECT_FALSE(ivy::bus_address_of_string("240.1:1").domains[0].multicast());
}

// The error field holds only the end of the message; the test adds the start, which quotes the
// whole text.
struct Bad {
    std::string text;
    std::string error;
};

// Must stay above the table, which copies it while being initialised: objects in one source file
// are initialised in order of definition.
const std::string bad_port = "the port is not a number from 1 to 65535";
// A colon commits to a port, so "127:" is refused although "127" alone would take the default.
// Likewise an empty domain is accepted only when the whole list is empty, not between or after
// commas. Spaces are not skipped.
const Bad bad[] = {
    {"127:", bad_port},
    {"127:0", bad_port},
    {"127:65536", bad_port},
    {"127:20x", bad_port},
    {"127: 2010", bad_port},
    {"127:-1", bad_port},
    {"256:2010", "the domain \"256\" is not one to four numbers from 0 to 255 joined by dots"},
    {"1.2.3.4.5:2010", "the domain \"1.2.3.4.5\" is not one to four numbers from 0 to 255 joined by dots"},
    {"10.:2010", "the domain \"10.\" is not one to four numbers from 0 to 255 joined by dots"},
    {"localhost:2010", "the domain \"localhost\" is not one to four numbers from 0 to 255 joined by dots"},
    {"127,,10:2010", "the domain \"\" is not one to four numbers from 0 to 255 joined by dots"},
    {"127,:2010", "the domain \"\" is not one to four numbers from 0 to 255 joined by dots"},
    {" 127:2010", "the domain \" 127\" is not one to four numbers from 0 to 255 joined by dots"},
};

class BadAddress : public testing::TestWithParam<Bad> {};

TEST_P(BadAddress, IsRefusedWithAClearText) {
    const std::string expected = "Ivy: malformed bus address \"" + GetParam().text + "\": " + GetParam().error;
    // The lambda needs no capture because GetParam is a static member of the fixture.
    EXPECT_THAT([] { ivy::bus_address_of_string(GetParam().text); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::StrEq(expected)));
}

INSTANTIATE_TEST_SUITE_P(Table, BadAddress, testing::ValuesIn(bad));

}  // namespace
