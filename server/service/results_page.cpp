/*
 * Builds the search results page from catalogue tracks. Each track gives a play-button call with
 * its numbers, a performer and title line with the query's words marked, the album as numeric
 * character references, and a duration. Text is converted to Windows-1251 and escaped byte by
 * byte. Marked asks MatchedSpans where the query words occur. In StartOfWord mode a word matches
 * when its folded form starts with a query word. Otherwise a query word may match anywhere inside
 * the folded text; each match is mapped back to the text, widened to whole words, and overlapping
 * matches are merged. QueryWords splits the query the way the chosen mode needs.
 */
#include "results_page.h"

#include "../text/text_forms.h"

#include <algorithm>
#include <cstdio>

namespace {

// The service's escaping: character references for quotes and a few signs and symbols, and for
// what would be markup, so that a tag can never be read as part of the page.
void AppendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    case '\'': out += "&#39;"; break;
    case '"': out += "&quot;"; break;
    case '!': out += "&#33;"; break;
    case '$': out += "&#036;"; break;
    case 0x85: out += "&#8230;"; break;
    case 0x96: out += "&#8211;"; break;
    case 0xAB: out += "&laquo;"; break;
    case 0xBB: out += "&raquo;"; break;
    // Line ends and NUL become spaces, so a value can never break the page's lines.
    default: out += char(byte == '\r' || byte == '\n' || byte == 0 ? ' ' : byte);
    }
}

void AppendEscaped(std::string& out, const std::string& utf8) {
    // Converts first, so the cases for bytes 0x85, 0x96, 0xAB and 0xBB match Windows-1251 bytes.
    for (unsigned char byte : Windows1251FromUtf8(utf8)) AppendEscaped(out, byte);
}

struct Span {
    std::size_t begin, end;
};

// The stretches of text that the query words match, widened to whole words and in order.
std::vector<Span> MatchedSpans(const std::string& text, const std::vector<std::string>& queryWords, WordMatch matching) {
    std::vector<TextWord> words = WordsOf(text);
    std::vector<Span> spans;
    if (matching == WordMatch::StartOfWord) {
        for (const TextWord& word : words) {
            std::string folded = FoldedWord(std::string_view(text).substr(word.begin, word.end - word.begin));
            for (const std::string& queryWord : queryWords)
                if (!queryWord.empty() && folded.starts_with(queryWord)) {
                    spans.push_back({word.begin, word.end});
                    break;
                }
        }
        return spans;
    }
    std::vector<std::size_t> origins;
    // origins[i] is the text offset of folded byte i. A match's end is mapped from the byte after
    // it, or to the text's end when the match reaches the end of the folded text.
    std::string folded = FoldedText(text, &origins);
    std::vector<bool> marked(text.size() + 1, false);
    for (const std::string& queryWord : queryWords)
        for (std::size_t at = queryWord.empty() ? std::string::npos : folded.find(queryWord); at != std::string::npos;
             at = folded.find(queryWord, at + queryWord.size())) {
            std::size_t begin = origins[at];
            std::size_t end = at + queryWord.size() < origins.size() ? origins[at + queryWord.size()] : text.size();
            for (const TextWord& word : words)
                if (word.begin < end && word.end > begin) begin = std::min(begin, word.begin), end = std::max(end, word.end);
            for (std::size_t i = begin; i < end; ++i) marked[i] = true;
        }
    // Turns the marked bytes into spans: a span opens where marking starts and closes where it
    // stops. Overlapping or touching matches become one span.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (marked[i] && (i == 0 || !marked[i - 1])) spans.push_back({i, i});
        else if (!marked[i] && i > 0 && marked[i - 1]) spans.back().end = i;
    // Closes a span that runs to the last byte, since the loop only closes one at an unmarked
    // byte.
    if (!spans.empty() && marked[text.size() - 1]) spans.back().end = text.size();
    return spans;
}

// The text with each matched word opened by the matched-word tag and closed by "</b>", which
// the client drops.
std::string Marked(const std::string& text, const std::vector<std::string>& queryWords, WordMatch matching) {
    std::string out;
    std::size_t at = 0;
    for (const Span& span : MatchedSpans(text, queryWords, matching)) {
        // The text before, inside and after each span is escaped in turn, and at moves past each
        // span.
        AppendEscaped(out, text.substr(at, span.begin - at));
        out += "<span class=\"match\">";
        AppendEscaped(out, text.substr(span.begin, span.end - span.begin));
        out += "</b>";
        at = span.end;
    }
    AppendEscaped(out, text.substr(at));
    return out;
}

// Every character of the UTF-8 text as "&#N;".
std::string CharacterReferences(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        // The sequence length comes from the lead byte. A stray continuation byte (0x80 to 0xBF)
        // counts as a sequence of one.
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Keeps the lead byte's payload bits: for length 2 the mask is 0xFF>>3 = 0x1F. Example: C3
        // A9 gives (0x03<<6)|0x29 = 233, so the output is "&#233;".
        std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        // A sequence cut short at the text's end uses only the bytes present.
        for (int i = 1; i < length && at + std::size_t(i) < text.size(); ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + std::size_t(i)]) & 0x3F);
        out += "&#" + std::to_string(code) + ";";
        at += std::size_t(length);
    }
    return out;
}

// The performer as a query value of the link: letters and digits of ASCII as they are.
std::string QueryLink(const std::string& performer) {
    static const char hex[] = "0123456789ABCDEF";
    std::string link;
    for (unsigned char byte : Windows1251FromUtf8(performer)) {
        // Every other Windows-1251 byte is percent-encoded, spaces included: "AC/DC" becomes
        // "AC%2FDC".
        bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (plain) link += char(byte);
        else link += {'%', hex[byte >> 4], hex[byte & 15]};
    }
    return link;
}

} // namespace

std::vector<std::string> QueryWords(const std::string& query, WordMatch matching) {
    if (matching == WordMatch::StartOfWord) return FoldedWordsOf(query);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < query.size()) {
        // Splits on single spaces. Runs of spaces give empty pieces, which are skipped.
        std::size_t end = std::min(query.find(' ', start), query.size());
        if (end > start) words.push_back(FoldedWord(query.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

std::string ResultsPage(const std::vector<CatalogueTrack>& tracks, const std::string& query, WordMatch matching, bool marks) {
    // Without marks the word list is empty, so MatchedSpans finds nothing and the text is only
    // escaped.
    std::vector<std::string> words = marks ? QueryWords(query, matching) : std::vector<std::string>{};
    std::string page = "<html><head><title>Audio search</title></head>\n<body>\n<div id=\"results\">\n";
    int index = 0;
    for (const CatalogueTrack& track : tracks) {
        char duration[16];
        // Example: 245 s prints as "4:05".
        std::snprintf(duration, sizeof duration, "%d:%02d", track.seconds / 60, track.seconds % 60);
        // index counts the tracks from 0 in page order and appears both in the div's id and in the
        // operate call.
        page += "<div class=\"audio\" id=\"audio" + std::to_string(track.user) + "_" + std::to_string(index) + "\">\n";
        page += "<div class=\"play_btn\"><img class=\"playimg\" src=\"/images/play.gif\" onclick=\"operate(" +
                std::to_string(index) + "," + std::to_string(track.server) + "," + std::to_string(track.user) + ",'" +
                track.file + "'," + std::to_string(track.seconds) + ");\"></div>\n";
        page += "<div class=\"performer\"><b><a href='/gsearch.php?section=audio&q=" + QueryLink(track.performer) +
                "' onclick='return searchPerformer(this);'>" + Marked(track.performer, words, matching) + "</a></b> &#8211; " +
                Marked(track.title, words, matching) + "</span></div>\n";
        // The album as character references alone: no word of it can look like a line of
        // another kind to a player's parse. Players that know no album pass the line by.
        if (!track.album.empty()) page += "<div class=\"album\">" + CharacterReferences(track.album) + "</div>\n";
        page += "<div class=\"duration\">" + std::string(duration) + "</div>\n</div>\n";
        ++index;
    }
    // No tracks at all means the page says nothing was found.
    if (index == 0) page += "<div class=\"no_results\">Nothing found</div>\n";
    return page + "</div>\n</body></html>\n";
}
