// The engine layer: index. Include this for everything, or the single headers below.
//
// Start here
//   Application.h     window loop and the ApplicationDelegate a program implements
//   Director.h        frames, scenes, window/design sizes, redraw-on-change, screenshots
//   Scheduler.h       timers, every-frame updates, functions queued from worker threads
//   Ref.h, AutoreleasePool.h   reference counting (create() returns autoreleased objects)
//
// Scene graph and drawing
//   Node.h            tree, placement, visibility, colour, lifecycle, actions, camera masks
//   Scene.h           root of a tree, default camera, transient message node
//   Camera.h          orthographic/perspective, extra projection, flags, visiting camera
//   Renderer.h        command queue per camera pass, quad batching, scissor stack, GL state
//   GLProgram.h       GLSL programs with named uniforms, built-in programs
//   Texture2D.h, TextureCache.h, Image.h   textures from buffers and PNG/JPEG pictures
//   Sprite.h          textured rectangles, texture swap, nine-slice
//   DrawNode.h        points, lines (width, stipple), rectangles, polygons, circles
//   LayerColor.h      solid rectangles
//   Label.h, Font.h   FreeType text (fontconfig lookup, CJK fallback, wrapping, shadow)
//   Action.h          move, fade, scale, rotate, tint, delay, sequence, callback, repeat
//
// Input and widgets
//   EventListener.h, EventDispatcher.h   touches, mouse, keyboard, text input
//   Widget.h          touchable base, hit area, click and touch callbacks, layout parameters
//   Button.h, Slider.h, ImageView.h, Layout.h, ScrollView.h, TextField.h
//
// Files and resources
//   FileUtils.h       search paths, reading, writing, listing, folders, file times
//   Paths.h           the writable path
//   LayoutLoader.h    screen layout files (".csb" names, our XML format)
//   AudioEngine.h     short sound effects
//   GLView.h          the window and GL context (used through Application normally)
//
// Conventions: coordinates are design units with the origin at the bottom left; angles of
// nodes are degrees; everything here runs on the main thread unless a header says otherwise.
#pragma once

#include "engine/Action.h"
#include "engine/Application.h"
#include "engine/AudioEngine.h"
#include "engine/Button.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/EventDispatcher.h"
#include "engine/FileUtils.h"
#include "engine/GLProgram.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/LayoutLoader.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "engine/TextField.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"
