/*
 * Parses the text line by line in two phases: header lines up to NODE_COORD_SECTION, then node
 * lines up to EOF or the end of the text. The dimension and the weight type must come before the
 * section, because the node arrays are sized when it starts. Reader converts words to checked
 * numbers and raises the errors, each with its place in front.
 */
#include "Tsplib.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "log/Escape.h"

namespace Tsplib {
namespace {

std::string trimmed(const std::string& s) {
    // Carriage returns count as blanks, so a file with CRLF line ends reads like one with LF.
    std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    std::size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

class Reader {
public:
    Reader(const std::string& where) : where_(where) {}

    [[noreturn]] void fail(int line, const std::string& text) const {
        throw Error(where_ + ":" + std::to_string(line) + ": " + text);
    }
    [[noreturn]] void fail(const std::string& text) const { throw Error(where_ + ": " + text); }

    double number(int line, const std::string& word) const {
        char* end = nullptr;
        double v = std::strtod(word.c_str(), &end);
        // The whole word must be a number: "12abc" leaves text at end, and "nan", "inf" or an
        // overflowing "1e999" is not finite.
        if (word.empty() || *end != '\0' || !std::isfinite(v))
            fail(line, "bad number '" + Escape::shown(word) + "'");
        return v;
    }

    long whole(int line, const std::string& word, long low, long high) const {
        double v = number(line, word);
        // The range is checked on the double, before the cast, since casting a value that long
        // cannot hold is undefined. "3.0" and "1e3" pass as whole numbers.
        if (v != std::floor(v) || v < low || v > high)
            fail(line, "bad number '" + Escape::shown(word) + "'");
        return static_cast<long>(v);
    }

private:
    std::string where_;
};

}  // namespace

Instance read(const std::string& text, const std::string& where) {
    Reader reader(where);
    Instance in;
    std::istringstream lines(text);
    std::string raw;
    int line = 0;
    long dimension = -1;
    int dimension_line = 0;
    bool euc_2d = false, weight_type = false, section = false;
    std::vector<bool> seen;
    long count = 0;
    while (std::getline(lines, raw)) {
        ++line;
        std::string s = trimmed(raw);
        if (s.empty())
            continue;
        if (s == "EOF")
            break;
        if (!section) {
            if (s == "NODE_COORD_SECTION") {
                if (!weight_type)
                    reader.fail(line, "no EDGE_WEIGHT_TYPE");
                if (dimension < 0)
                    reader.fail(line, "no DIMENSION");
                section = true;
                in.nodes.assign(static_cast<std::size_t>(dimension), {0.0, 0.0});
                seen.assign(static_cast<std::size_t>(dimension), false);
                continue;
            }
            std::size_t colon = s.find(':');
            if (colon == std::string::npos)
                reader.fail(line, "line not understood: '" + Escape::shown(s) + "'");
            std::string key = trimmed(s.substr(0, colon)), value = trimmed(s.substr(colon + 1));
            if (key == "NAME")
                in.name = value;
            else if (key == "DIMENSION") {
                // The low bound is 0 rather than 2 so that 0 and 1 get their own message below;
                // the high bound limits what the section start allocates.
                dimension = reader.whole(line, value, 0, 1000000);
                dimension_line = line;
                if (dimension < 2)
                    reader.fail(line, "DIMENSION below 2");
            } else if (key == "EDGE_WEIGHT_TYPE") {
                weight_type = true;
                euc_2d = value == "EUC_2D";
                if (!euc_2d)
                    reader.fail(line, "EDGE_WEIGHT_TYPE " + Escape::shown(value) + " is not supported (only EUC_2D)");
            }
            continue;  // other keys (TYPE, COMMENT) say nothing the planner needs
        }
        std::istringstream words(s);
        std::string number, x, y, extra;
        // Exactly three words: a missing one fails the first test, a fourth one the second.
        if (!(words >> number >> x >> y) || (words >> extra))
            reader.fail(line, "line not understood: '" + Escape::shown(s) + "'");
        long k = reader.whole(line, number, 1, dimension);
        // whole has kept k within 1 .. dimension, so k - 1 is a valid index in both arrays.
        if (seen[k - 1])
            reader.fail(line, "node " + std::to_string(k) + " given twice");
        seen[k - 1] = true;
        in.nodes[k - 1] = {reader.number(line, x), reader.number(line, y)};
        ++count;
    }
    if (!section)
        reader.fail("no NODE_COORD_SECTION");
    // Duplicates were refused above, so an equal count means that every node has been set and none
    // still holds its initial (0, 0).
    if (count != dimension)
        reader.fail(dimension_line, std::to_string(count) + " nodes for DIMENSION " + std::to_string(dimension));
    return in;
}

double distance(const Instance& in, std::size_t i, std::size_t j) {
    return std::hypot(in.nodes[i].first - in.nodes[j].first, in.nodes[i].second - in.nodes[j].second);
}

}  // namespace Tsplib
