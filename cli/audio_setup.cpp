/*
 * Brings up what an audio run needs in steps, stopping at the first that fails with its reason in
 * *problem; the destructor undoes the start.
 */
#include "cli/audio_setup.h"

#include "audio/midi_render.h"
#include "audio/mp3_encoder.h"
#include "audio/soundfont.h"

AudioSetup::~AudioSetup() {
    if (m_started) StopMovieToolbox();
}

bool AudioSetup::Start(const std::string& soundFont, bool needMp3, std::string* problem) {
    // Tested before the synthesiser starts, so a missing library leaves nothing to stop.
    if (needMp3 && !ProbeMp3Available()) {
        *problem = "MP3 output needs the LAME library (libmp3lame.so.0), which was not found";
        return false;
    }
    if (StartMovieToolbox() != 0) {
        *problem = SoundFontIssueText(SoundFontIssue::kNotStarted, {});
        return false;
    }
    // Set before the SoundFont is chosen, so that the destructor stops the synthesiser even when a
    // later step returns false.
    m_started = true;
    if (const Status status = soundFont.empty() ? Status(0) : SetSoundFont(soundFont); status != 0) {
        // The current issue still describes the previous SoundFont: word this failure itself.
        const SoundFontIssue issue = SoundFontIssueForStatus(status);
        *problem = "cannot use the SoundFont \"" + soundFont + "\"";
        if (issue != SoundFontIssue::kNone) *problem += ": " + SoundFontIssueText(issue, soundFont);
        return false;
    }
    if (!MoviesReady()) {
        *problem = SoundFontIssueText(CurrentSoundFontIssue(), CurrentSoundFontPath());
        return false;
    }
    return true;
}
