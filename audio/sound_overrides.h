// The sound library entry points that the dispatch table sends to host code.
#pragma once

#include "runtime/guest_context.h"

// Handlers share one signature: they take their arguments from the guest stack through the context
// and hand their result back to the guest through ReturnFromSoundOverride, which is why they
// return void. Those that touch voices or the listener take SoundLock themselves, so a caller must
// not already hold it. One handler may serve several guest addresses, and so depends on its
// arguments rather than on the address called.
void DSoundCreate(GuestContext* ctx);
void DSoundDeviceAddRef(GuestContext* ctx);
void DSoundRelease(GuestContext* ctx);
void DSoundCreateBuffer(GuestContext* ctx);
void DSoundDeviceCreateBuffer(GuestContext* ctx);
void DSoundStubNoArgs(GuestContext* ctx);
void DSoundDeviceStubNoArgs(GuestContext* ctx);
void DSoundStubThisOnly(GuestContext* ctx);
void DSoundVoiceStubOneArg(GuestContext* ctx);
void DSoundStubZeroOut(GuestContext* ctx);
void DSoundVoiceAddRef(GuestContext* ctx);
void DSoundVoiceRelease(GuestContext* ctx);
void DSoundVoiceSetVolume(GuestContext* ctx);
void DSoundVoiceSetHeadroom(GuestContext* ctx);
void DSoundVoiceSetFrequency(GuestContext* ctx);
void DSoundVoiceSetMixBins(GuestContext* ctx);
void DSoundVoiceSetFilter(GuestContext* ctx);
void DSoundVoiceSetAllParameters(GuestContext* ctx);
void DSoundVoiceSetMinDistance(GuestContext* ctx);
void DSoundVoiceSetMaxDistance(GuestContext* ctx);
void DSoundVoiceSetPosition(GuestContext* ctx);
void DSoundVoiceSetVelocity(GuestContext* ctx);
void DSoundSetDistanceFactor(GuestContext* ctx);
void DSoundSetRolloffFactor(GuestContext* ctx);
void DSoundSetDopplerFactor(GuestContext* ctx);
void DSoundSetListenerPosition(GuestContext* ctx);
void DSoundSetListenerVelocity(GuestContext* ctx);
void DSoundSetListenerOrientation(GuestContext* ctx);
void DSoundSetI3dl2Listener(GuestContext* ctx);
void DSoundBufferSetBufferData(GuestContext* ctx);
void DSoundBufferPlay(GuestContext* ctx);
void DSoundBufferStop(GuestContext* ctx);
void DSoundBufferGetStatus(GuestContext* ctx);
void DSoundBufferSetCurrentPosition(GuestContext* ctx);
void DSoundBufferGetCurrentPosition(GuestContext* ctx);
void DSoundBufferLock(GuestContext* ctx);
// A stream is a SoundVoice in the same table as the buffers, so the DSoundVoice entries above
// accept its handle too.
void DSoundCreateStream(GuestContext* ctx);
void DSoundStreamGetInfo(GuestContext* ctx);
void DSoundStreamGetStatus(GuestContext* ctx);
void DSoundStreamProcess(GuestContext* ctx);
void DSoundStreamDiscontinuity(GuestContext* ctx);
void DSoundStreamFlush(GuestContext* ctx);
