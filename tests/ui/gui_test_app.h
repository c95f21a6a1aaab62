#pragma once
// The test application's start-up flags, as the window reads them.
void SetTestAppFlags(bool mp3Available, bool synthesizerReady);
