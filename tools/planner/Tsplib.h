#pragma once
/// Reader of TSPLIB files of the kind the planner's benchmark uses: a
/// header of "KEY : VALUE" lines (the colon may touch either word), then
/// NODE_COORD_SECTION with one "NUMBER X Y" line per node, then optionally
/// EOF. Only EDGE_WEIGHT_TYPE EUC_2D is read; distances are the Euclidean
/// ones, NOT rounded (TSPLIB's EUC_2D rounds them to integers). Pure: reads
/// the text it is given.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tsplib {

struct Instance {
    std::string name;
    /// Node i + 1 of the file; nodes are numbered 1 .. DIMENSION, each once,
    /// in any order.
    std::vector<std::pair<double, double>> nodes;
};

/// A file that cannot be read. what() is "<where>:<line>: <text>" (or
/// "<where>: <text>" for what concerns the whole file), with one of:
/// - "no NODE_COORD_SECTION"
/// - "no EDGE_WEIGHT_TYPE"
/// - "EDGE_WEIGHT_TYPE <type> is not supported (only EUC_2D)"
/// - "bad number '<word>'" (a DIMENSION, node number or coordinate that is
///   not a finite number; a node number outside 1 .. DIMENSION)
/// - "node <k> given twice"
/// - "<n> nodes for DIMENSION <d>"
/// - "line not understood: '<line>'" (a header line without a colon, a
///   node line that is not three numbers)
/// - "DIMENSION below 2" / "no DIMENSION"
/// Words and lines are quoted with their control bytes escaped (\xHH).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// `where` names the text in messages (the file name).
Instance read(const std::string& text, const std::string& where);

/// The Euclidean distance between nodes i and j (0-based), not rounded.
double distance(const Instance& in, std::size_t i, std::size_t j);

}  // namespace Tsplib
