#pragma once
/// The expressions one peer has registered (AddRegexp frames), and the
/// matching of our lines against them, with the bounds owed to a peer that
/// may be hostile: a limit on their number, a budget of match work per
/// line. Pure: no socket, no clock of its own (the time budget reads the
/// steady clock only while matching).
///
/// Registration is constant time per expression (besides compiling it):
/// the expressions are kept in the order the peer sent them, with an index
/// by id. Matching visits only the expressions that can match the line: an
/// expression anchored at the start with a fixed first byte ("^env_task
/// ...", most bindings) is looked at only for lines that start with that
/// byte; the others for every line.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ivy/Regex.h"

namespace ivy {

/// Expressions one peer may register (1,000). Past it an AddRegexp is
/// refused.
inline constexpr std::size_t expression_limit = 1000;
/// Bytes of expression text one peer may register, all together (256 KiB):
/// an expression's compiled form grows with its text. Past it an AddRegexp
/// is refused.
inline constexpr std::size_t expression_bytes_limit = std::size_t{256} << 10;
/// Match work one peer's expressions may take for one line: 1,000,000
/// backtracking steps, a search that reaches its bound counting as its
/// whole bound (ten searches at match_limit).
inline constexpr std::uint64_t line_match_budget = 1'000'000;
/// And in time, for the whole of one peer's expressions on one line
/// (20 ms), looked at every 16 expressions.
inline constexpr std::chrono::milliseconds line_match_time_budget{20};

class Expressions {
public:
    /// What add() did.
    enum class Added {
        New,       // kept, after the others
        Replaced,  // that id was there: its expression is replaced, in its place
        Refused,   // expression_limit reached: nothing kept
        TooLarge,  // it would take the peer past expression_bytes_limit: nothing kept
        Invalid,   // does not compile: nothing kept, error() holds the text
    };

    /// Compiles pattern and keeps it under id.
    Added add(long id, std::string_view pattern);
    /// The compiler's text after add() returned Invalid:
    /// "<message> at offset <n>".
    const std::string& error() const { return error_; }
    /// Forgets the expression of id (nothing when there is none).
    void remove(long id);
    std::size_t size() const { return by_id_.size(); }
    /// Bytes of the expressions kept.
    std::size_t bytes() const { return bytes_; }
    /// The expression kept under id; nullptr when there is none.
    const std::string* pattern_of(long id) const;
    /// The expressions kept, in the order the peer sent them.
    std::vector<std::string> patterns() const;

    /// How match() ended.
    struct Result {
        int matched = 0;           // expressions that matched
        bool over_budget = false;  // stopped: the budget of the line is spent
    };

    /// Searches line with every expression that can match it, in the
    /// order the peer sent them; on_match(long id, const
    /// std::vector<std::string_view>& groups) for each match (the views
    /// point into line). Stops when the line's budget is spent.
    template <class OnMatch>
    Result match(std::string_view line, OnMatch&& on_match) const;

    /// True when no expression can match a line starting with first
    /// (an empty line: first is -1).
    bool idle_for(int first) const {
        return unanchored_.empty() && (first < 0 || by_first_[static_cast<unsigned char>(first)].empty());
    }

private:
    struct Entry {
        long id;
        bool live;
        Regex regex;
    };
    void index(std::size_t slot);
    void drop_from_index(std::size_t slot);
    void compact();

    std::vector<Entry> entries_;  // in the order the peer sent them; dead ones until compact()
    std::unordered_map<long, std::size_t> by_id_;
    std::array<std::vector<std::size_t>, 256> by_first_;  // slots, ascending
    std::vector<std::size_t> unanchored_;                 // slots, ascending
    std::size_t dead_ = 0;
    std::size_t bytes_ = 0;  // of the live expressions
    std::string error_;
    mutable std::vector<std::string_view> groups_;
};

/// For an expression refused (Refused or TooLarge): the text of the Error
/// frame that answers it, and what the peer did, for one line of ours.
std::string refusal_error(Expressions::Added added);
std::string refusal_report(Expressions::Added added);

template <class OnMatch>
Expressions::Result Expressions::match(std::string_view line, OnMatch&& on_match) const {
    Result result;
    const std::vector<std::size_t> none;
    const std::vector<std::size_t>& anchored =
        line.empty() ? none : by_first_[static_cast<unsigned char>(line.front())];
    std::uint64_t spent = 0;
    std::size_t visited = 0;
    // The clock is read only for a peer with many expressions.
    const bool timed = by_id_.size() > 16;
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    // Both lists are in slot order: merge them to keep the peer's order.
    std::size_t a = 0;
    std::size_t u = 0;
    while (a < anchored.size() || u < unanchored_.size()) {
        std::size_t slot = 0;
        if (u >= unanchored_.size() || (a < anchored.size() && anchored[a] < unanchored_[u]))
            slot = anchored[a++];
        else
            slot = unanchored_[u++];
        const Entry& e = entries_[slot];
        const std::uint64_t left = line_match_budget - spent;
        const auto limit = static_cast<std::uint32_t>(left < match_limit ? left : match_limit);
        switch (e.regex.search_within(line, groups_, limit)) {
        case Regex::Outcome::Match:
            ++result.matched;
            on_match(e.id, groups_);
            break;
        case Regex::Outcome::NoMatch:
            break;
        case Regex::Outcome::Bound:
            spent += limit;
            break;
        }
        ++spent;
        if (spent >= line_match_budget) {
            result.over_budget = true;
            return result;
        }
        if (timed && ++visited % 16 == 0 && std::chrono::steady_clock::now() - started > line_match_time_budget) {
            result.over_budget = true;
            return result;
        }
    }
    return result;
}

}  // namespace ivy
