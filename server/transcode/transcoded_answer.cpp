#include "transcoded_answer.h"

#include "../http/file_answer.h"
#include "mp3_transcoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The transcoder's pieces, written into the cache as they go.
class TranscodeSource : public BodySource {
  public:
    TranscodeSource(std::unique_ptr<Mp3Transcoder> transcoder, std::unique_ptr<TranscodeCache::Writer> keeper)
        : transcoder(std::move(transcoder)), keeper(std::move(keeper)) {}
    bool Next(std::string& piece) override {
        std::size_t before = piece.size();
        bool more = transcoder->Next(piece);
        made += piece.size() - before;
        if (keeper) {
            keeper->Write(piece.substr(before));
            if (made == std::uint64_t(transcoder->Plan().bytes)) keeper->Keep(), keeper.reset(); // all of it
        }
        return more;
    }

  private:
    std::uint64_t made = 0;
    std::unique_ptr<Mp3Transcoder> transcoder;
    std::unique_ptr<TranscodeCache::Writer> keeper;
};

} // namespace

HttpAnswer AnswerWithTranscode(const std::string& path, int kilobits, std::int64_t decodedSamples, TranscodeCache* cache,
                               const HttpRequest& request) {
    HttpAnswer answer;
    // The walk never indexes a link, so a link found here now was put in the file's place since.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        answer.SetText(404, "Not found");
        return answer;
    }
    std::int64_t modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    // A version of a file is served at one length only: the one found by decoding is found
    // before the file is listed. The key needs no length.
    std::string key = TranscodeCache::Key(path, status.st_size, modified, kilobits);
    if (cache) {
        if (std::string kept = cache->Find(key); !kept.empty()) return AnswerWithFile(kept, "audio/mpeg", request);
    }
    auto transcoder = std::make_unique<Mp3Transcoder>();
    std::string why;
    if (!transcoder->Open(path, kilobits, why, decodedSamples)) {
        answer.SetText(404, "Not found");
        return answer;
    }
    std::uint64_t size = std::uint64_t(transcoder->Plan().bytes);
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(status.st_mtim.tv_sec),
                  static_cast<unsigned long long>(size));
    ByteRange range;
    if (!PrepareVersionedBody(tag, status.st_mtim.tv_sec, size, "audio/mpeg", request, answer, range) ||
        range.kind == ByteRange::Kind::Unsatisfiable || request.method == "HEAD")
        return answer;
    AnswerStep step;
    step.kind = AnswerStep::Kind::Produce;
    step.source = std::make_shared<TranscodeSource>(std::move(transcoder), cache ? cache->Start(key, status.st_mtim.tv_sec) : nullptr);
    step.offset = range.first;
    step.length = *answer.contentLength;
    answer.steps.push_back(std::move(step));
    return answer;
}

std::string TranscodeWholeFile(const std::string& path, int kilobits, std::int64_t decodedSamples) {
    Mp3Transcoder transcoder;
    std::string why, mp3;
    if (transcoder.Open(path, kilobits, why, decodedSamples))
        while (transcoder.Next(mp3)) {
        }
    return mp3;
}
