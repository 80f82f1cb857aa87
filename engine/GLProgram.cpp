/*
 * Compiles and links GLSL programs and hands them out by name. initWithSources compiles the vertex
 * shader, then the fragment shader, binds the three attribute names to fixed locations, links, and
 * keeps only the program object; uniform locations are looked up once per name and remembered.
 * GLProgramCache builds the three built-in programs from the sources here on their first request,
 * holds one reference to each program it stores, and gives them all up in clear.
 */
#include "engine/GLProgram.h"

#include "engine/GL.h"
#include "engine/Log.h"

#include <vector>

namespace engine {

namespace {

unsigned compile(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const char* src = source.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
        // The log length counts the terminating null; the extra byte keeps text a valid empty
        // string when the driver reports 0.
        std::vector<char> text(static_cast<size_t>(len) + 1);
        glGetShaderInfoLog(shader, len, nullptr, text.data());
        logError("shader compile failed: %s", text.data());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

const char* kVertPositionColor = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
uniform mat4 u_MVPMatrix;
varying vec4 v_color;
void main() { gl_Position = u_MVPMatrix * a_position; v_color = a_color; }
)";
const char* kFragColor = R"(#version 120
varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";
const char* kVertPositionTextureColor = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 u_MVPMatrix;
varying vec4 v_color;
varying vec2 v_texCoord;
void main() { gl_Position = u_MVPMatrix * a_position; v_color = a_color; v_texCoord = a_texCoord; }
)";
const char* kFragTextureColor = R"(#version 120
uniform sampler2D u_texture;
varying vec4 v_color;
varying vec2 v_texCoord;
void main() { gl_FragColor = v_color * texture2D(u_texture, v_texCoord); }
)";
// Sets gl_PointSize, which OpenGL uses only while GL_VERTEX_PROGRAM_POINT_SIZE is enabled.
const char* kVertPoint = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 u_MVPMatrix;
varying vec4 v_color;
void main() { gl_Position = u_MVPMatrix * a_position; gl_PointSize = a_texCoord.x; v_color = a_color; }
)";

}  // namespace

GLProgram* GLProgram::createWithSources(const std::string& vs, const std::string& fs) {
    auto* p = new GLProgram();
    // A failed init deletes the object directly, so only a fully built program is autoreleased.
    if (!p->initWithSources(vs, fs)) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

bool GLProgram::initWithSources(const std::string& vs, const std::string& fs) {
    // GLEW fills in the entry points only once a context exists, so a null glCreateShader stands
    // for "no context".
    if (!glCreateShader) {
        logError("GL program: no OpenGL context");
        return false;
    }
    unsigned v = compile(GL_VERTEX_SHADER, vs);
    // The fragment shader is compiled only when the vertex shader succeeded; on any failure the
    // shader that was made is deleted.
    unsigned f = v ? compile(GL_FRAGMENT_SHADER, fs) : 0;
    if (!v || !f) {
        if (v) glDeleteShader(v);
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, v);
    glAttachShader(program_, f);
    // Attribute bindings take effect at link time, so they must come before glLinkProgram.
    glBindAttribLocation(program_, kAttribPosition, "a_position");
    glBindAttribLocation(program_, kAttribColor, "a_color");
    glBindAttribLocation(program_, kAttribTexCoord, "a_texCoord");
    glLinkProgram(program_);
    // Attached shaders are only marked for deletion and are freed with the program, so deleting
    // them here leaves the link result intact.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &len);
        std::vector<char> text(static_cast<size_t>(len) + 1);
        glGetProgramInfoLog(program_, len, nullptr, text.data());
        logError("program link failed: %s", text.data());
        glDeleteProgram(program_);
        program_ = 0;
        return false;
    }
    return true;
}

GLProgram::~GLProgram() {
    if (program_ && glDeleteProgram) glDeleteProgram(program_);
}

// setUniform calls act on the program in use, so use() must come before them.
void GLProgram::use() const { glUseProgram(program_); }

int GLProgram::getUniformLocation(const std::string& name) {
    auto it = uniforms_.find(name);
    if (it != uniforms_.end()) return it->second;
    // A name the program lacks gives -1, which is cached too; OpenGL ignores glUniform calls at
    // location -1.
    int loc = glGetUniformLocation(program_, name.c_str());
    uniforms_[name] = loc;
    return loc;
}

void GLProgram::setUniform(const std::string& name, int v) { glUniform1i(getUniformLocation(name), v); }
void GLProgram::setUniform(const std::string& name, float v) { glUniform1f(getUniformLocation(name), v); }
void GLProgram::setUniform(const std::string& name, Vec2 v) { glUniform2f(getUniformLocation(name), v.x, v.y); }
void GLProgram::setUniform(const std::string& name, Vec3 v) { glUniform3f(getUniformLocation(name), v.x, v.y, v.z); }
void GLProgram::setUniform(const std::string& name, Vec4 v) {
    glUniform4f(getUniformLocation(name), v.x, v.y, v.z, v.w);
}
void GLProgram::setUniform(const std::string& name, const Mat4& m) {
    // GL_FALSE: the 16 floats are read column by column, untransposed.
    glUniformMatrix4fv(getUniformLocation(name), 1, GL_FALSE, m.m);
}

GLProgramCache* GLProgramCache::getInstance() {
    // Lives as long as the process: programs outlast every node that draws with them, and
    // no GL call runs after the context is gone at exit.
    static GLProgramCache* cache = new GLProgramCache();
    return cache;
}

GLProgram* GLProgramCache::getProgram(const std::string& name) {
    auto it = programs_.find(name);
    // Unknown names and failed builds are not stored, so a later call tries the build again.
    if (it != programs_.end()) return it->second;
    GLProgram* p = nullptr;
    if (name == kPositionColor) p = GLProgram::createWithSources(kVertPositionColor, kFragColor);
    else if (name == kPositionTextureColor) p = GLProgram::createWithSources(kVertPositionTextureColor, kFragTextureColor);
    else if (name == kPoint) p = GLProgram::createWithSources(kVertPoint, kFragColor);
    if (p) addProgram(name, p);
    return p;
}

void GLProgramCache::addProgram(const std::string& name, GLProgram* program) {
    // Retaining before releasing the old entry keeps the count above zero when the same program is
    // added again under its own name.
    program->retain();
    auto it = programs_.find(name);
    if (it != programs_.end()) it->second->release();
    programs_[name] = program;
}

void GLProgramCache::clear() {
    // After clear, getProgram builds the built-ins again on request.
    for (auto& [n, p] : programs_) p->release();
    programs_.clear();
}

}  // namespace engine
