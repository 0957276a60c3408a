/*
 * Checks the reader of TSPLIB files with EUC_2D coordinates, on text held in memory; the second
 * argument of read supplies the file name shown in messages. Two tests follow accepted text
 * through to node coordinates, the first also to distances. The remaining test runs once for each
 * row of a table of bad texts and compares the whole message, so the wording and the line numbers,
 * counted from 1, are both fixed.
 */
#include "Tsplib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Node 3 is listed before node 2, the comment holds a second colon, and one coordinate uses an
// exponent.
const char* const three_nodes =
    "NAME : three\n"
    "TYPE : TSP\n"
    "COMMENT : a comment: with a colon\n"
    "DIMENSION : 3\n"
    "EDGE_WEIGHT_TYPE : EUC_2D\n"
    "NODE_COORD_SECTION\n"
    "1 0 0\n"
    "3 3.5 -4e0\n"
    "2 3 4\n"
    "EOF\n";

TEST(Tsplib, ReadsNodesInTheirNumberOrderAndUnroundedDistances) {
    Tsplib::Instance in = Tsplib::read(three_nodes, "three.tsp");
    EXPECT_EQ(in.name, "three");
    ASSERT_EQ(in.nodes.size(), 3u);
    // Node n is stored at index n - 1, so nodes[1] is node 2 although the file lists it last.
    EXPECT_EQ(in.nodes[1], (std::pair{3.0, 4.0}));
    EXPECT_EQ(in.nodes[2], (std::pair{3.5, -4.0}));
    EXPECT_DOUBLE_EQ(Tsplib::distance(in, 0, 1), 5.0);
    // From (3, 4) to (3.5, -4) is about 8.016; rounding to a whole number would give 8 and fail.
    EXPECT_DOUBLE_EQ(Tsplib::distance(in, 1, 2), std::hypot(0.5, 8.0));
}

TEST(Tsplib, ColonsTouchingTheWordsAndNoEofLineAreRead) {
    Tsplib::Instance in = Tsplib::read(
        "NAME: x\r\nDIMENSION:2\r\nEDGE_WEIGHT_TYPE :EUC_2D\r\nNODE_COORD_SECTION\r\n  1 1 1\r\n2 2 2", "x");
    ASSERT_EQ(in.nodes.size(), 2u);
    EXPECT_EQ(in.nodes[1], (std::pair{2.0, 2.0}));
}

struct Bad_file {
    const char* name;
    std::string text;
    const char* message;
};

class Errors : public ::testing::TestWithParam<Bad_file> {};

TEST_P(Errors, NameTheFileAndTheLine) {
    EXPECT_THAT([&] { Tsplib::read(GetParam().text, "f.tsp"); },
                ::testing::ThrowsMessage<Tsplib::Error>(::testing::StrEq(GetParam().message)));
}

const std::string header = "NAME : n\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : EUC_2D\n";

// Some faults show only later: a missing header field is reported at the section heading, and a
// missing node at the DIMENSION line, here 2.
const Bad_file bad_files[] = {
    {"no_section", header + "1 0 0\n", "f.tsp:4: line not understood: '1 0 0'"},
    {"empty", "", "f.tsp: no NODE_COORD_SECTION"},
    {"header_only", header, "f.tsp: no NODE_COORD_SECTION"},
    {"unknown_weight_type", "NAME : n\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : GEO\nNODE_COORD_SECTION\n1 0 0\n2 1 1\n",
     "f.tsp:3: EDGE_WEIGHT_TYPE GEO is not supported (only EUC_2D)"},
    {"explicit_weights", "EDGE_WEIGHT_TYPE: EXPLICIT\n",
     "f.tsp:1: EDGE_WEIGHT_TYPE EXPLICIT is not supported (only EUC_2D)"},
    {"no_weight_type", "DIMENSION : 2\nNODE_COORD_SECTION\n1 0 0\n2 1 1\n", "f.tsp:2: no EDGE_WEIGHT_TYPE"},
    {"no_dimension", "EDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n", "f.tsp:2: no DIMENSION"},
    {"bad_dimension", "DIMENSION : two\n", "f.tsp:1: bad number 'two'"},
    {"small_dimension", "DIMENSION : 1\n", "f.tsp:1: DIMENSION below 2"},
    {"bad_coordinate", header + "NODE_COORD_SECTION\n1 0 0\n2 1 1x\n", "f.tsp:6: bad number '1x'"},
    {"infinite_coordinate", header + "NODE_COORD_SECTION\n1 inf 0\n2 1 1\n", "f.tsp:5: bad number 'inf'"},
    {"bad_node_number", header + "NODE_COORD_SECTION\n1.5 0 0\n2 1 1\n", "f.tsp:5: bad number '1.5'"},
    {"node_beyond_dimension", header + "NODE_COORD_SECTION\n1 0 0\n3 1 1\n", "f.tsp:6: bad number '3'"},
    {"node_twice", header + "NODE_COORD_SECTION\n1 0 0\n1 1 1\n", "f.tsp:6: node 1 given twice"},
    {"two_words", header + "NODE_COORD_SECTION\n1 0\n", "f.tsp:5: line not understood: '1 0'"},
    {"four_words", header + "NODE_COORD_SECTION\n1 0 0 0\n", "f.tsp:5: line not understood: '1 0 0 0'"},
    {"missing_node", header + "NODE_COORD_SECTION\n1 0 0\nEOF\n", "f.tsp:2: 1 nodes for DIMENSION 2"},
    {"control_bytes_escaped", header + "NODE_COORD_SECTION\n1 0 0\n2 1 \x1b[1m\n", "f.tsp:6: bad number '\\x1b[1m'"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Errors, ::testing::ValuesIn(bad_files),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
