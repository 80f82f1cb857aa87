// Includes the OpenGL entry points (through GLEW). Only engine and display code include it.
#pragma once

#include <GL/glew.h>
