// GLProgram: a GLSL program built from vertex and fragment sources, with named uniforms.
//
//   GLProgram::createWithSources(vertexSource, fragmentSource)  null (and a logged compile or
//       link log) on failure. Attributes are bound to fixed locations before linking:
//       "a_position" = kAttribPosition, "a_color" = kAttribColor, "a_texCoord" = kAttribTexCoord.
//   use(); getUniformLocation(name) (cached, -1 when absent);
//   setUniform(name, ...) for int, float, Vec2, Vec3, Vec4, Mat4; setUniformColor(name, Color4F).
//
// GLProgramCache holds named programs; the built-ins, made on first request with a GL context:
//   kPositionColor          "a_position", "a_color"; uniform "u_MVPMatrix"
//   kPositionTextureColor   adds "a_texCoord" and the sampler "u_texture"; colour × texel
//   kPoint                  position + colour; a_texCoord.x is the point size in pixels
// Sources are GLSL 1.20 (OpenGL 2.1 compatibility), which Mesa and every desktop driver take.
#pragma once

#include "engine/Math.h"
#include "engine/Ref.h"
#include "engine/Types.h"

#include <map>
#include <string>
#include <unordered_map>

namespace engine {

class GLProgram : public Ref {
public:
    enum Attrib : unsigned { kAttribPosition = 0, kAttribColor = 1, kAttribTexCoord = 2 };

    static GLProgram* createWithSources(const std::string& vertexSource, const std::string& fragmentSource);
    bool initWithSources(const std::string& vertexSource, const std::string& fragmentSource);
    ~GLProgram() override;

    void use() const;
    unsigned getProgram() const { return program_; }
    int getUniformLocation(const std::string& name);
    void setUniform(const std::string& name, int v);
    void setUniform(const std::string& name, float v);
    void setUniform(const std::string& name, Vec2 v);
    void setUniform(const std::string& name, Vec3 v);
    void setUniform(const std::string& name, Vec4 v);
    void setUniform(const std::string& name, const Mat4& m);
    void setUniformColor(const std::string& name, const Color4F& c) { setUniform(name, Vec4(c.r, c.g, c.b, c.a)); }

private:
    unsigned program_ = 0;
    std::unordered_map<std::string, int> uniforms_;
};

class GLProgramCache {
public:
    static constexpr const char* kPositionColor = "PositionColor";
    static constexpr const char* kPositionTextureColor = "PositionTextureColor";
    static constexpr const char* kPoint = "Point";

    static GLProgramCache* getInstance();
    // The named program; built-ins are built on first use. Null when unknown or not buildable.
    GLProgram* getProgram(const std::string& name);
    void addProgram(const std::string& name, GLProgram* program);  // retains it
    // Drops every program (the GL context is going away).
    void clear();

private:
    std::map<std::string, GLProgram*> programs_;
};

}  // namespace engine
