#include "search.h"

namespace {

struct Replacement {
    const char* find;
    const char* replacement;
};

// In this order: a later step works on what the earlier ones produced. "\x95" is the bullet,
// "\xAB" and "\xBB" the angle quotes of Windows-1251. The escaped signs of markup come out as
// the signs, not with their ampersand ("&lt;" as "<", never "&<"); "&amp;" last, so that what
// it gives is never read again.
const Replacement MarkupReplacements[22] = {
    {"&#9679;", "\x95"}, {"&#39;", "'"},  {"&#9602;", "\x95"}, {"&#9603;", "\x95"}, {"&#036;", "$"},
    {"&#9733;", "\x95"}, {"&#33;", "!"},  {"#33;", "!"},       {"&lt;", "<"},       {"&gt;", ">"},
    {"lt;", "<"},        {"gt;", ">"},
    {"&#8221;", "\""},   {"&#8220;", "\""}, {"&#8211;", "-"},  {"&#8230;", "..."},  {"&quot;", "\""},
    {"&laquo;", "\xAB"}, {"&raquo;", "\xBB"}, {"<span class=\"match\">", " "}, {"</span>", " "}, {"&amp;", "&"},
};

} // namespace

std::string CleanMarkup(std::string title) {
    for (const Replacement& step : MarkupReplacements) ReplaceEveryInPlace(title, step.find, step.replacement);
    return title;
}
