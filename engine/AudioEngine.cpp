/*
 * Plays short WAV effects by mixing them in SDL's audio callback. Each sound is decoded once,
 * converted to the format the device actually granted, and kept in a map keyed by the requested
 * file name. Each play adds a voice that points at one of those buffers and advances through it.
 * The mutex is shared between callers and the callback, which walks and prunes the voice list. The
 * device is opened lazily on the first load, and only one attempt is made.
 */
#include "engine/AudioEngine.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace engine {

AudioEngine* AudioEngine::getInstance() {
    // Created on first use and never deleted.
    static AudioEngine* a = new AudioEngine();
    return a;
}

bool AudioEngine::openDevice() {
    // Later calls reuse the outcome of the first attempt, whether it succeeded or failed.
    if (deviceTried_) return device_ != 0;
    deviceTried_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log("no audio: %s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &AudioEngine::mix;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        log("no audio device: %s", SDL_GetError());
        return false;
    }
    // SDL may grant a different format, channel count or rate than requested; conversion and
    // mixing use these granted values.
    format_ = have.format;
    channels_ = have.channels;
    rate_ = have.freq;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

bool AudioEngine::preloadEffect(const std::string& file) {
    std::string full = FileUtils::getInstance()->fullPathForFilename(file);
    if (full.empty()) {
        logError("sound not found: %s", file.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns early if the sound is already loaded; the decode below runs without holding the
        // lock.
        if (sounds_.count(file)) return true;
    }
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(full.c_str(), &spec, &buf, &len)) {
        logError("cannot read sound %s: %s", file.c_str(), SDL_GetError());
        return false;
    }
    std::vector<unsigned char> pcm;
    // Without a device pcm stays empty, so the file is still checked but an empty buffer is
    // stored.
    if (openDevice()) {
        SDL_AudioCVT cvt;
        if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, static_cast<SDL_AudioFormat>(format_),
                              static_cast<Uint8>(channels_), rate_) < 0) {
            SDL_FreeWAV(buf);
            logError("cannot convert sound %s", file.c_str());
            return false;
        }
        // SDL converts in place and may need up to len_mult times the input size; for example,
        // 1000 mono bytes turned into stereo need room for 2000.
        pcm.resize(static_cast<size_t>(len) * std::max(1, cvt.len_mult));
        std::memcpy(pcm.data(), buf, len);
        cvt.buf = pcm.data();
        cvt.len = static_cast<int>(len);
        if (cvt.needed) SDL_ConvertAudio(&cvt);
        // Shrinks the buffer to the converted length, or keeps the original length when no
        // conversion was needed.
        pcm.resize(static_cast<size_t>(cvt.needed ? cvt.len_cvt : static_cast<int>(len)));
    }
    SDL_FreeWAV(buf);
    std::lock_guard<std::mutex> lock(mutex_);
    sounds_[file] = std::move(pcm);
    return true;
}

unsigned AudioEngine::playEffect(const std::string& file) {
    // Ids start at 1, so 0 is left free to mean that nothing plays.
    if (!preloadEffect(file) || !device_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned id = nextId_++;
    // The voice keeps a pointer into the map. std::map nodes do not move when other sounds are
    // added, and unloadEffect drops a sound's voices before erasing its buffer.
    voices_.push_back(Voice{id, &sounds_[file], 0});
    return id;
}

void AudioEngine::unloadEffect(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sounds_.find(file);
    if (it == sounds_.end()) return;
    voices_.erase(std::remove_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.data == &it->second; }),
                  voices_.end());
    sounds_.erase(it);
}

void AudioEngine::stopAllEffects() {
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.clear();
}

void AudioEngine::setEffectsVolume(float v) {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = std::clamp(v, 0.0f, 1.0f);
}

void AudioEngine::end() {
    // The device is closed before the voice and sound lists are cleared.
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.clear();
    sounds_.clear();
}

void AudioEngine::mix(void* self, unsigned char* stream, int len) {
    auto* a = static_cast<AudioEngine*>(self);
    // SDL_MixAudioFormat adds into the stream, so the stream is cleared first; with no voices the
    // device plays silence.
    std::memset(stream, 0, static_cast<size_t>(len));
    std::lock_guard<std::mutex> lock(a->mutex_);
    // A volume of 0.5 gives 64 on SDL's 0–128 scale.
    int volume = static_cast<int>(a->volume_ * SDL_MIX_MAXVOLUME);
    for (auto& v : a->voices_) {
        size_t left = v.data->size() - v.pos;
        // Each voice contributes at most one buffer's worth: with 4096 bytes requested and 1000
        // left, it mixes 1000 and is then finished.
        auto n = static_cast<Uint32>(std::min(left, static_cast<size_t>(len)));
        SDL_MixAudioFormat(stream, v.data->data() + v.pos, static_cast<SDL_AudioFormat>(a->format_), n, volume);
        v.pos += n;
    }
    // Finished voices are dropped here, on the audio thread.
    a->voices_.erase(std::remove_if(a->voices_.begin(), a->voices_.end(),
                                    [](const Voice& v) { return v.pos >= v.data->size(); }),
                     a->voices_.end());
}

}  // namespace engine
