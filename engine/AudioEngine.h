// AudioEngine: short sound effects (WAV files) played through SDL.
//
//   preloadEffect(file)   decodes and keeps the sound (search paths); false when missing
//   playEffect(file)      plays it (loading it first if needed) mixed with the others;
//                         returns a play id > 0, or 0 when nothing plays
//   stopAllEffects(), setEffectsVolume(0..1), unloadEffect(file), end()
// Without an audio device (servers, CI) everything is silent and harmless: loads still
// check the files, plays return 0.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class AudioEngine {
public:
    static AudioEngine* getInstance();
    bool preloadEffect(const std::string& file);
    unsigned playEffect(const std::string& file);
    void unloadEffect(const std::string& file);
    void stopAllEffects();
    void setEffectsVolume(float volume);
    float getEffectsVolume() const { return volume_; }
    bool hasDevice() const { return device_ != 0; }
    // Closes the device and drops every sound.
    void end();

private:
    AudioEngine() = default;
    bool openDevice();
    static void mix(void* self, unsigned char* stream, int len);
    struct Voice {
        unsigned id;
        const std::vector<unsigned char>* data;
        size_t pos;
    };
    std::mutex mutex_;
    std::map<std::string, std::vector<unsigned char>> sounds_;  // in the device's format
    std::vector<Voice> voices_;
    unsigned device_ = 0;
    bool deviceTried_ = false;
    int format_ = 0, channels_ = 0, rate_ = 0;
    float volume_ = 1.0f;
    unsigned nextId_ = 1;
};

}  // namespace engine
