#pragma once
/// A Perl-compatible regular expression (PCRE2) as the bus matches it:
/// case-sensitive, searched anywhere in a text (anchors are the
/// expression's business), with bounded matching so that an expression
/// sent by a hostile peer cannot stall the agent.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ivy {

/// Backtracking steps allowed for one search (PCRE2 match limit).
inline constexpr std::uint32_t match_limit = 100'000;
/// Nesting depth allowed for one search (PCRE2 depth limit).
inline constexpr std::uint32_t depth_limit = 10'000;

class Regex {
public:
    /// Compiles pattern, with the JIT where the library has one.
    /// Raises errors::InvalidArgument with the compiler's text,
    /// "<message> at offset <n>", when it does not compile.
    explicit Regex(std::string_view pattern);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    /// Searches text. On a match, groups holds every captured group of the
    /// expression in the order of their opening parentheses, a group that
    /// took no part in the match as empty text, and true is returned. The
    /// views point into text. A search that reaches a bound of matching
    /// counts as no match. Not reentrant on one object (it reuses its match
    /// data); use one object from one thread.
    bool search(std::string_view text, std::vector<std::string_view>& groups) const;

    /// Same, with copies of the groups.
    bool search(std::string_view text, std::vector<std::string>& groups) const;

    /// How a bounded search ended.
    enum class Outcome { Match, NoMatch, Bound };

    /// search() with at most limit backtracking steps (and match_limit at
    /// most): tells a search that reached a bound apart from one that did
    /// not match. groups as for search().
    Outcome search_within(std::string_view text, std::vector<std::string_view>& groups, std::uint32_t limit) const;

    /// The byte every matching text starts with, when the expression is
    /// anchored at the start in all its alternatives and begins with one
    /// fixed byte ("^env_task ..." gives 'e'); -1 otherwise. As the library
    /// tells it, which folds case: for "^[eE]nv" or "^(?i)env" it is 'e',
    /// yet "Env" matches (ivy/LineKey.h only checks its own analysis
    /// against it).
    int first_byte() const { return first_byte_; }

    /// True when the expression is anchored at the start in all its
    /// alternatives ("^...").
    bool anchored() const { return anchored_; }

    /// The number of capturing groups.
    int group_count() const { return group_count_; }

    const std::string& pattern() const { return pattern_; }

private:
    struct Code;
    std::string pattern_;
    std::unique_ptr<Code> code_;
    int group_count_ = 0;
    int first_byte_ = -1;
    bool anchored_ = false;
};

}  // namespace ivy
