#pragma once
/// The expressions one peer has registered (AddRegexp frames), and the
/// matching of our lines against them, with the bounds owed to a peer that
/// may be hostile: a limit on their number and on their bytes, a budget of
/// match work per line. Pure: no socket, no clock of its own (the time
/// budget reads the steady clock only while matching).
///
/// Registration is constant time per expression (besides compiling it and
/// filing it): the expressions are kept in the order the peer sent them,
/// with an index by id, each with its key (ivy/LineKey.h). The list of the
/// peer whose connection our lines go on is filed in the agent's index of
/// every peer's expressions (join(), ivy/ExpressionIndex.h), and kept in
/// step with it by add() and remove(): a line sent is searched only with
/// the expressions it may match, whatever the number of peers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ivy/ExpressionIndex.h"
#include "ivy/LineKey.h"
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

/// The match work one peer's expressions have left for one line
/// (line_match_budget, line_match_time_budget).
class LineBudget {
public:
    /// For a peer holding `expressions` expressions; the clock is read only
    /// for more than 16.
    explicit LineBudget(std::size_t expressions)
        : timed_(expressions > clock_every),
          started_(timed_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}

    /// The bound of the next search.
    std::uint32_t limit() const {
        const std::uint64_t left = line_match_budget - spent_;
        return static_cast<std::uint32_t>(left < match_limit ? left : match_limit);
    }
    /// Counts a search of bound limit that ended with outcome; false once
    /// the line's budget is spent.
    bool spend(Regex::Outcome outcome, std::uint32_t limit) {
        if (outcome == Regex::Outcome::Bound)
            spent_ += limit;
        if (++spent_ >= line_match_budget)
            return false;
        return !(timed_ && ++visited_ % clock_every == 0 &&
                 std::chrono::steady_clock::now() - started_ > line_match_time_budget);
    }

private:
    static constexpr std::size_t clock_every = 16;
    bool timed_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t spent_ = 0;
    std::size_t visited_ = 0;
};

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

    Expressions() = default;
    /// Leaves the index it is filed in.
    ~Expressions();
    /// A list moved is filed nowhere: both leave their index (whoever
    /// filed them files the one that serves again).
    Expressions(Expressions&& other) noexcept;
    Expressions& operator=(Expressions&& other) noexcept;
    Expressions(const Expressions&) = delete;
    Expressions& operator=(const Expressions&) = delete;

    /// Compiles pattern and keeps it under id (and files it, when filed).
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

    /// Files every expression in index, for a peer of rank known as owner
    /// there (ExpressionIndex::add), and keeps it filed through add() and
    /// remove() until leave(). A list filed elsewhere leaves first.
    void join(ExpressionIndex& index, std::uint64_t rank, void* owner);
    /// Takes every expression out of its index.
    void leave();
    /// True when filed in index for rank and owner.
    bool filed_in(const ExpressionIndex& index, std::uint64_t rank, const void* owner) const {
        return index_ == &index && rank_ == rank && owner_ == owner;
    }

    /// How match() ended.
    struct Result {
        int matched = 0;           // expressions that matched
        bool over_budget = false;  // stopped: the budget of the line is spent
    };

    /// Searches line with every expression whose key may match it
    /// (may_match), in the order the peer sent them; on_match(long id,
    /// const std::vector<std::string_view>& groups) for each match (the
    /// views point into line). Stops when the line's budget (LineBudget)
    /// is spent. Looks at each expression's key: for one peer at a time
    /// (the agent's index serves the lines sent to all).
    template <class OnMatch>
    Result match(std::string_view line, OnMatch&& on_match) const;

private:
    void compact();
    void file(const Expression& e) {
        if (index_ != nullptr)
            index_->add(e, rank_, owner_);
    }
    void unfile(const Expression& e) {
        if (index_ != nullptr)
            index_->remove(e, rank_);
    }

    // In the order the peer sent them; removed ones are null until compact().
    // Each stays where it is while it is kept: the index points to it.
    std::vector<std::unique_ptr<Expression>> entries_;
    std::unordered_map<long, std::size_t> by_id_;
    std::size_t dead_ = 0;
    std::size_t bytes_ = 0;  // of the live expressions
    std::uint64_t next_order_ = 0;
    std::string error_;
    ExpressionIndex* index_ = nullptr;
    std::uint64_t rank_ = 0;
    void* owner_ = nullptr;
    mutable std::vector<std::string_view> groups_;
};

/// For an expression refused (Refused or TooLarge): the text of the Error
/// frame that answers it, and what the peer did, for one line of ours.
std::string refusal_error(Expressions::Added added);
std::string refusal_report(Expressions::Added added);

template <class OnMatch>
Expressions::Result Expressions::match(std::string_view line, OnMatch&& on_match) const {
    Result result;
    LineBudget budget(by_id_.size());
    const std::string_view word = second_word_of(line);
    for (const auto& e : entries_) {
        if (!e || !may_match(e->key, line, word))
            continue;
        const std::uint32_t limit = budget.limit();
        const Regex::Outcome outcome = e->regex.search_within(line, groups_, limit);
        if (outcome == Regex::Outcome::Match) {
            ++result.matched;
            on_match(e->id, groups_);
        }
        if (!budget.spend(outcome, limit)) {
            result.over_budget = true;
            return result;
        }
    }
    return result;
}

}  // namespace ivy
