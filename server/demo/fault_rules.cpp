/*
 * Holds every fault setting under one mutex, so the setters can run while request threads look the
 * settings up. RuleFor picks a behaviour for a request's host and path, and AudioFile gives a
 * replacement track. Each rule and each served file counts the requests it has answered, and that
 * count reaches AnswerAs as earlierRequests.
 */
#include "fault_rules.h"

#include <cstdio>

void FaultRules::ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    audioFiles[name] = AudioFileSet{std::make_shared<const std::string>(std::move(bytes)), behaviour, 0};
}

void FaultRules::Misbehave(const std::string& where, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    // Setting a place again replaces its rule, moves it to the end and restarts its count. Normal
    // only removes the rule.
    std::erase_if(rules, [&](const Rule& rule) { return rule.where == where; });
    if (behaviour != Behaviour::Normal) rules.push_back(Rule{where, behaviour, 0});
}

void FaultRules::MisbehaveOneHostIn(int every) {
    std::lock_guard<std::mutex> lock(mutex);
    hostileEvery = every;
}

bool FaultRules::None() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rules.empty() && hostileEvery == 0 && audioFiles.empty();
}

Behaviour FaultRules::RuleFor(const std::string& whereKey, int& earlierRequests) {
    std::lock_guard<std::mutex> lock(mutex);
    int server = 0;
    // Hostile hosts outrank every rule. With every 3, host cs51 (51 % 3 == 0) is hostile and cs52
    // is not; cs0 is hostile for any every.
    if (hostileEvery > 0 && std::sscanf(whereKey.c_str(), "cs%d.", &server) == 1 && server % hostileEvery == 0) {
        static const Behaviour faults[] = {Behaviour::Refuse,          Behaviour::NotFound,         Behaviour::ServerError,
                                           Behaviour::ResetMidBody,    Behaviour::ShorterThanLength, Behaviour::StallMidBody,
                                           Behaviour::PauseMidBody,    Behaviour::NeverAnswer,       Behaviour::LongerThanLength,
                                           Behaviour::NoContentLength, Behaviour::GzipUnasked};
        // One counter shared by all hostile hosts walks the eleven faults in turn, so the twelfth
        // hostile request is refused again. earlierRequests is left as the caller set it.
        return faults[hostileRequests++ % std::size(faults)];
    }
    for (Rule& rule : rules)
        if (whereKey.find(rule.where) != std::string::npos) {
            earlierRequests = rule.requests++;
            return rule.behaviour;
        }
    return Behaviour::Normal;
}

FaultRules::ServedFile FaultRules::AudioFile(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    ServedFile served;
    auto found = audioFiles.find(name);
    if (found == audioFiles.end()) return served;
    served.found = true;
    // Empty bytes mean a 404, except under EmptyBody, which needs them empty. The count grows on
    // every lookup, including lookups of gone files.
    served.gone = found->second.bytes->empty() && found->second.behaviour != Behaviour::EmptyBody;
    served.bytes = found->second.bytes;
    served.behaviour = found->second.behaviour;
    served.earlierRequests = found->second.requests++;
    return served;
}
