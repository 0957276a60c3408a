#define PCRE2_CODE_UNIT_WIDTH 8
#include "ivy/Regex.h"

#include <pcre2.h>

#include "errors/Errors.h"

namespace ivy {

namespace {

constexpr std::size_t error_text_size = 256;

/// One match context for every expression: it only carries the bounds.
pcre2_match_context* bounded_context() {
    static pcre2_match_context* context = [] {
        pcre2_match_context* c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, match_limit);
        pcre2_set_depth_limit(c, depth_limit);
        return c;
    }();
    return context;
}

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    bool jit = false;
    // Both pointers are still null when the pattern does not compile and the constructor throws;
    // the free functions accept that.
    ~Code() {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern) : pattern_(pattern), code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), 0, &error, &offset, nullptr);
    if (code_->code == nullptr) {
        PCRE2_UCHAR text[error_text_size];
        pcre2_get_error_message(error, text, sizeof text);
        throw errors::InvalidArgument(std::string(reinterpret_cast<const char*>(text)) + " at offset " +
                                      std::to_string(offset));
    }
    // Without a JIT (or when it refuses the expression) the interpreter runs.
    code_->jit = pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE) == 0;
    // Sized from the pattern, it has an offset pair for every group, so a match never returns 0
    // for want of room.
    code_->data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    uint32_t count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    group_count_ = static_cast<int>(count);
    uint32_t options = 0;
    uint32_t first_type = 0;
    uint32_t first_unit = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_ALLOPTIONS, &options);
    pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
    pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODEUNIT, &first_unit);
    anchored_ = (options & PCRE2_ANCHORED) != 0;
    // For "env" without an anchor the library may know a first byte too, but a match could start
    // mid-text, so -1 stays.
    if (anchored_ && first_type == 1)
        first_byte_ = static_cast<int>(first_unit & 0xff);
}

// Defaulted here, where Code is complete, because unique_ptr needs that to delete it. A moved-from
// object has no code_ and must not be searched.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

bool Regex::search(std::string_view text, std::vector<std::string_view>& groups) const {
    return search_within(text, groups, match_limit) == Outcome::Match;
}

Regex::Outcome Regex::search_within(std::string_view text, std::vector<std::string_view>& groups,
                                    std::uint32_t limit) const {
    pcre2_match_context* context = bounded_context();
    // Only the limit differs from the shared context; a copy per thread.
    thread_local pcre2_match_context* narrowed = pcre2_match_context_copy(bounded_context());
    if (limit < match_limit) {
        // Set anew each time, since an earlier call may have left another limit. A limit of 500 is
        // applied here; 200,000 keeps the shared 100,000.
        pcre2_set_match_limit(narrowed, limit == 0 ? 1 : limit);
        context = narrowed;
    }
    // The compiled code straight away when there is some: what
    // pcre2_match would check first holds for our calls.
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc = code_->jit ? pcre2_jit_match(code_->code, subject, text.size(), 0, 0, code_->data, context)
                              : pcre2_match(code_->code, subject, text.size(), 0, 0, code_->data, context);
    // rc < 0: no match, or a bound reached (match, depth, heap or JIT stack
    // limit): all count as no match.
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL)
        return Outcome::NoMatch;
    if (rc <= 0)
        return Outcome::Bound;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(code_->data);
    groups.clear();
    // Pair 0 is the whole match, so groups start at 1; rc is one more than the highest group that
    // took part. For "(a)|(b)|(c)" on "b", rc is 3: group 1 is unset, group 2 gives "b" and group
    // 3 is not below rc, so the result is "", "b", "".
    for (int g = 1; g <= group_count_; ++g) {
        const PCRE2_SIZE start = ovector[2 * static_cast<std::size_t>(g)];
        const PCRE2_SIZE end = ovector[2 * static_cast<std::size_t>(g) + 1];
        if (g >= rc || start == PCRE2_UNSET || end < start)
            groups.emplace_back();
        else
            groups.push_back(text.substr(start, end - start));
    }
    return Outcome::Match;
}

bool Regex::search(std::string_view text, std::vector<std::string>& groups) const {
    std::vector<std::string_view> views;
    if (!search(text, views))
        return false;
    // From here on groups no longer depends on text; without a match it is left untouched.
    groups.assign(views.begin(), views.end());
    return true;
}

}  // namespace ivy
