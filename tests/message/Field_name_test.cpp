/*
 * Checks that a field_name behaves as a string value that owns its bytes, whether the text is
 * short enough to sit inside the object or has to go to the heap. The first four tests run over
 * the shared list in texts(), alone or in pairs, and take std::string's own results as the
 * reference. They cover reading, copying and moving, comparison, and the image_difference shortcut
 * for short names; the last test covers joining with strings and printing.
 */
#include "message/Field_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vexo::field_name;

// Lengths around the one where a name leaves the object for the heap.
const std::vector<std::string>& texts() {
    // The last text has a NUL in the middle and is built with its length of 10, since reading it
    // as a C string would stop after "nul". It catches code that measures a name by its
    // terminator.
    static const std::vector<std::string> all = {"",
                                                 "a",
                                                 "ab",
                                                 "lat",
                                                 "long",
                                                 "ac_id",
                                                 "cur_blk",
                                                 "wp_id_12",
                                                 "block_time",
                                                 "fifteen_bytes_x",
                                                 "sixteen_bytes_xy",
                                                 "seventeen_bytes_z",
                                                 std::string(300, 'n'),
                                                 std::string("nul\0inside", 10)};
    return all;
}

TEST(FieldName, HoldsItsTextWhateverItsLength) {
    for (const std::string& text : texts()) {
        SCOPED_TRACE(text.size());
        const field_name name(text);
        EXPECT_EQ(name.size(), text.size());
        EXPECT_EQ(name.empty(), text.empty());
        EXPECT_EQ(name.view(), text);
        EXPECT_EQ(name.str(), text);
        EXPECT_EQ(std::string_view(name), text);
    }
}

TEST(FieldName, CopiesAndMovesKeepTheTextAndLeaveTheSourceUsable) {
    for (const std::string& text : texts()) {
        SCOPED_TRACE(text.size());
        const field_name original(text);
        field_name copy(original);
        EXPECT_EQ(copy, original);
        EXPECT_EQ(original.view(), text) << "a copy leaves its source as it was";
        // An empty name has no bytes to own, so nothing is asked of its data pointer.
        if (!text.empty()) {
            EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(original.data()))
                << "each name owns its bytes";
        }
        field_name moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        copy = "again";  // a moved-from name takes a new text
        EXPECT_EQ(copy, "again");

        // Starts short and takes on each length, while long_one below starts with 40 bytes, so
        // assignment is tried from both kinds of storage.
        field_name assigned("x");
        assigned = original;
        EXPECT_EQ(assigned.view(), text);
        field_name long_one(std::string(40, 'L'));
        long_one = original;  // a heap name replaced by any other
        EXPECT_EQ(long_one.view(), text);
        long_one = std::move(assigned);
        EXPECT_EQ(long_one.view(), text);
        // Source and target are the same object here, so an assignment that released its old bytes
        // before copying would lose the text.
        const field_name& same = long_one;
        long_one = same;
        EXPECT_EQ(long_one.view(), text) << "assigned to itself";
    }
}

TEST(FieldName, ComparesByItsBytesWithNamesAndTexts) {
    for (const std::string& a : texts())
        for (const std::string& b : texts()) {
            SCOPED_TRACE(a + " / " + b);
            // std::string is the reference for equality and, below, for order: "a" sorts before
            // "ab" because a prefix comes first.
            const bool same = a == b;
            EXPECT_EQ(field_name(a) == field_name(b), same);
            EXPECT_EQ(field_name(a) == std::string_view(b), same);
            EXPECT_EQ(field_name(a) == b, same);
            EXPECT_EQ(std::string_view(b) == field_name(a), same);
            EXPECT_EQ(field_name(a) < field_name(b), a < b);
        }
    // Same length, one byte apart, at each end of the object's two words.
    EXPECT_NE(field_name("sixteen_bytes_xy"), field_name("Sixteen_bytes_xy"));
    // The changed byte is the last of sixteen, where the line above changes the first, so a
    // comparison has to cover both ends.
    EXPECT_NE(field_name("sixteen_bytes_xy"), field_name("sixteen_bytes_xY"));
    EXPECT_NE(field_name("seventeen_bytes_z"), field_name("seventeen_bytes_Z"));
    EXPECT_EQ(field_name("ac_id"), "ac_id");
    // One text is a prefix of the other, so comparing only the shorter length would wrongly call
    // them equal.
    EXPECT_NE(field_name("ac_id"), "ac_i");
}

// The image of a short name tells it (its bytes and its length); distinct
// objects holding a long name always differ by it (they are compared by
// their bytes instead).
TEST(FieldName, ImagesAreTheSameExactlyForTheSameShortName) {
    for (const std::string& a : texts())
        for (const std::string& b : texts()) {
            SCOPED_TRACE(std::to_string(a.size()) + " / " + std::to_string(b.size()));
            const field_name first(a);
            const field_name second(b);
            // "lat" against another "lat" must give zero. The 300-byte name against an equal one
            // must not, so a nonzero result does not prove that two long names differ.
            EXPECT_EQ(image_difference(first, second) == 0, a == b && a.size() <= field_name::near_capacity);
            // The copy is what is tested.
            const field_name copied(first);  // NOLINT(performance-unnecessary-copy-initialization)
            EXPECT_EQ(image_difference(copied, first) == 0, a.size() <= field_name::near_capacity);
        }
    // The second name is "a" followed by a NUL. If unused bytes are zero, only the length sets the
    // two apart, so the image has to include it; the next line does the same for the empty name.
    EXPECT_NE(image_difference(field_name("a"), field_name(std::string("a\0", 2))), 0u);
    EXPECT_NE(image_difference(field_name(""), field_name(std::string(1, '\0'))), 0u);
}

TEST(FieldName, BuildsTextsAndPrintsAsAString) {
    const field_name name("wp_id");
    // The literal on the left is a plain char pointer, so the joining has to come from
    // field_name's own operator.
    EXPECT_EQ("field " + name + ": bad", "field wp_id: bad");
    EXPECT_EQ(std::string("'") + name + std::string("'"), "'wp_id'");
    std::string text = "x=";
    text += name;
    EXPECT_EQ(text, "x=wp_id");
    std::ostringstream out;
    // Prints one name of each storage kind, with a separator that would show any padding or
    // missing bytes.
    out << name << '|' << field_name(std::string(20, 'z'));
    EXPECT_EQ(out.str(), "wp_id|" + std::string(20, 'z'));
}

}  // namespace
