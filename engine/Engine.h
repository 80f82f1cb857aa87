// The engine layer: index. Include this for everything, or the single headers below.
//
// How a screen is made (engine/Gallery.cpp is a complete, small example; read it along):
//   1. A scene is the root: Scene::create() has the window's design size as its content
//      size and a default camera. Put a full-size LayerColor at a negative z-order for the
//      background.
//   2. Add nodes in design units, origin bottom left: Label for text, Sprite / ImageView
//      for pictures, DrawNode for lines and shapes, Layout for panels and rows (linear or
//      relative arrangement of Widget children by their LayoutParameter), ScrollView for
//      lists. Position is the anchor point's place in the parent (Node.h).
//   3. Make it react: widgets take touches (Button::addClickEventListener,
//      Widget::addTouchEventListener); other input comes from listeners registered with the
//      director's EventDispatcher (mouse wheel, keys, text). Handlers run on the main thread
//      and change nodes; every setter asks for a redraw, so nothing else is needed to
//      show the change.
//   4. Follow the window: the director resizes the running scene to the new design size
//      (fixed height: the width follows the window); a screen that lays itself out
//      subclasses Scene and places its children again in onContentSizeChanged.
//   5. Slow work goes to workers (framework/NSThread.h); results come back on the main
//      thread (a completion or a notification) and only then touch nodes. A source of
//      background work that is not an NSThread reports through IdleProbes.h, so scripts
//      can wait for it.
//   6. Show it: Director::runWithScene (the first scene; the application delegate's
//      firstScene()) or Director::replaceScene (later ones, at the next frame).
//   7. Name the nodes a user acts on or reads (setName, or addChild(node, z, name)): play
//      scripts reach them by name path ("panel/ok"), tree dumps show them, and
//      `tarnwick --engine-gallery --play SCRIPT` / `tarnwick --play SCRIPT` check the screen
//      the way a person uses it (PlayScript.h, ScriptPlayer.h, NodeTree.h).
//
// Start here
//   Application.h     window loop and the ApplicationDelegate a program implements
//   Director.h        frames, scenes, window/design sizes, redraw-on-change, screenshots
//   Scheduler.h       timers, every-frame updates, functions queued from worker threads
//   Ref.h, AutoreleasePool.h   reference counting (create() returns autoreleased objects)
//   Gallery.h         one scene with every widget and primitive: the worked example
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
//   ActionManager.h   steps the running actions once per frame
//   GL.h              the OpenGL entry points (engine and display code only)
//
// Input and widgets
//   EventListener.h, EventDispatcher.h   touches, mouse, keyboard, text input
//   Widget.h          touchable base, hit area, click and touch callbacks, layout parameters
//   Button.h, Slider.h, ImageView.h, Layout.h, ScrollView.h, TextField.h
//
// Checking screens
//   PlayScript.h      the script language of `tarnwick --play` (parsed before a run)
//   ScriptPlayer.h    runs a script between frames with real window-system events
//   NodeTree.h        node rectangles in window pixels, name paths, JSON tree dumps
//   IdleProbes.h      where background work reports busy (the scripts' wait-idle)
//
// Files and resources
//   FileUtils.h       search paths, reading, writing, listing, folders, file times
//   Paths.h           the writable path
//   LayoutLoader.h    screen layout files (".csb" names, our XML format)
//   AudioEngine.h     short sound effects
//   UserDefault.h     the persistent key/value settings store
//   Plist.h           XML property lists (colour tables)
//   Base64.h          Base64 encoding and strict decoding
//
// Small types and helpers
//   Math.h            Vec2, Vec3, Vec4, Mat4
//   Types.h           Size, Rect, colours, blend functions
//   Clock.h           monotonic microseconds
//   Log.h             printf-style log lines on stderr, log levels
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
#include "engine/IdleProbes.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/LayoutLoader.h"
#include "engine/Log.h"
#include "engine/NodeTree.h"
#include "engine/Paths.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "engine/ScriptPlayer.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "engine/TextField.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"
