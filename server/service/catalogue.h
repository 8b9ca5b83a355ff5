#pragma once
// What the server serves: a catalogue of tracks that searches find and stream requests open by
// their file identifier. The demo's composed music and a person's own library are two of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CatalogueTrack {
    std::string performer; // UTF-8
    std::string title;
    std::string album; // empty: none known, or a catalogue that tells none (the demo)
    int seconds = 0;
    int server = 0;   // the N of the stream host csN
    int user = 0;     // the N of /uN/ in the stream address
    std::string file; // the identifier in the stream address: never a path
};

// How a search matches a query word to a word of a title.
enum class WordMatch {
    Within,     // anywhere inside it (the demo)
    StartOfWord // at its start, as the index's prefix queries do
};

// A track's bytes: in memory, or a file of the library.
struct TrackBody {
    std::shared_ptr<const std::string> bytes;
    std::string path;
    bool transcoded = false; // the file is no MP3: it is sent as MP3 made on the way
    std::int64_t samples = 0; // of a transcode: its length at 48 kHz found by decoding; 0: the container's
    bool Found() const { return bytes || !path.empty(); }
};

class Catalogue {
  public:
    virtual ~Catalogue() = default;
    // At most limit tracks whose performer, title (or album) hold every word of the query
    // (UTF-8), best first.
    virtual std::vector<CatalogueTrack> Search(const std::string& query, std::size_t limit) = 0;
    // The track a stream address names by its file identifier; nothing when none has it.
    virtual TrackBody Open(const std::string& file) = 0;
    virtual WordMatch Matching() const = 0;
    // Whether the results page marks the matched words, as the old service's pages did (the
    // player turns each mark into a space).
    virtual bool MarksMatchedWords() const { return true; }
    // Whether Open answers at once (a look-up), or may take a while (music made on demand); and
    // whether the file's answer, too, is ready at once (not so for a transcode).
    virtual bool OpensAtOnce() const { return true; }
    virtual bool OpensAtOnce(const std::string&) { return OpensAtOnce(); }
};
