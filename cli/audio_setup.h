#pragma once
// The synthesiser and the MP3 encoder for an audio run, started once for the whole run.
#include <string>

class AudioSetup {
public:
    AudioSetup() = default;
    AudioSetup(const AudioSetup&) = delete;
    AudioSetup& operator=(const AudioSetup&) = delete;
    ~AudioSetup();

    // Starts the synthesiser with soundFont (empty: the default search) and, for MP3, checks
    // that the LAME library can be bound. False with *problem worded for the user otherwise.
    bool Start(const std::string& soundFont, bool needMp3, std::string* problem);

private:
    bool m_started = false;
};
