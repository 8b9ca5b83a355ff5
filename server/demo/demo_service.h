#pragma once
// The demo: the server with the demo's composed music as its catalogue and the account that
// the player has built in, wrapped in the fault layer for trying a player against a bad
// server. Searches without the session list nothing; streams need none.
#include "fault_layer.h"
#include "../service/catalogue.h"
#include "../service/music_server.h"

#include <string>
#include <vector>

constexpr const char* DemoLoginEmail = "player@muzyka.example";
constexpr const char* DemoLoginPassword = "271828";

struct DemoTrack : CatalogueTrack {
    int piece = 0; // the demo music it plays; seconds is that piece's length
};

const std::vector<DemoTrack>& DemoCatalogue();
// The tracks whose performer and title hold every word of the query (Windows-1251), letters
// of either case and accents alike.
std::vector<const DemoTrack*> MatchDemoTracks(const std::string& query);
// The results page for a query (Windows-1251), in the service's markup; without tracks when
// signedIn is false.
std::string DemoResultsPage(const std::string& query, bool signedIn);

class DemoMusic : public Catalogue {
  public:
    std::vector<CatalogueTrack> Search(const std::string& query, std::size_t limit) override;
    TrackBody Open(const std::string& file) override;
    WordMatch Matching() const override { return WordMatch::Within; }
    bool OpensAtOnce() const override { return false; } // a piece is composed on its first request
};

class DemoService : public MusicServer {
  public:
    explicit DemoService(std::string domain, HttpLimits limits = {});
    ~DemoService() override { Stop(); } // before the layer and the music go
    // The faults of FaultLayer, set on this server.
    void ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour = Behaviour::Normal) {
        faults.ServeAudioFile(name, std::move(bytes), behaviour);
    }
    void Misbehave(const std::string& where, Behaviour behaviour) { faults.Misbehave(where, behaviour); }
    void MisbehaveOneHostIn(int every) { faults.MisbehaveOneHostIn(every); }

  private:
    DemoMusic music;
    FaultLayer faults{*this};
};
