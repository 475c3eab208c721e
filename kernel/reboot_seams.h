// What a quick reboot asks of the window and the sound output. Their own
// modules define these; until they are linked in, the definitions in
// kernel/pending_reboot_seams.cpp stand in and do nothing.
#pragma once

// Records the window rectangle for the relaunched instance (TW_SESSION_WINDOW) and hides the window.
void HideWindowForReboot();
// Stops the audio output for good.
void StopAudio();
