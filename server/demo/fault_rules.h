#pragma once
// The faults set on a server, for trying the player against a bad one: behaviours by where a
// request goes, one stream host in N that answers with a fault in turn, and track files served
// in the catalogue's place. The server's answer path asks them; nothing is set unless a test,
// the demo or the command line sets it.
#include "misbehaviour.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FaultRules {
  public:
    void ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour);
    void Misbehave(const std::string& where, Behaviour behaviour);
    void MisbehaveOneHostIn(int every);
    // Nothing is set: every answer is the normal one.
    bool None() const;
    // The behaviour of the first rule that matches whereKey (host and path), and how many
    // requests it answered before.
    Behaviour RuleFor(const std::string& whereKey, int& earlierRequests);

    // A track file served in the catalogue's place: found or not; gone when served empty.
    struct ServedFile {
        bool found = false, gone = false;
        std::shared_ptr<const std::string> bytes;
        Behaviour behaviour = Behaviour::Normal;
        int earlierRequests = 0;
    };
    ServedFile AudioFile(const std::string& name);

  private:
    mutable std::mutex mutex;
    struct AudioFileSet {
        std::shared_ptr<const std::string> bytes; // shared with the answers in progress, never copied
        Behaviour behaviour;
        int requests = 0;
    };
    std::map<std::string, AudioFileSet> audioFiles; // under mutex
    struct Rule {
        std::string where;
        Behaviour behaviour;
        int requests = 0;
    };
    std::vector<Rule> rules; // under mutex
    int hostileEvery = 0;    // under mutex
    int hostileRequests = 0; // under mutex
};
