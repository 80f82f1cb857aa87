// The play script parser, key names, node name paths and the JSON quoting of tree dumps.
#include "engine/EventListener.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/NodeTree.h"
#include "engine/PlayScript.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

using namespace engine;
using K = PlayStep::Kind;

TEST(PlayScriptTest, ParsesEveryStep) {
    std::vector<PlayStep> steps;
    std::string error;
    const std::string script =
        "# comment\n"
        "\n"
        "size 1280 800\n"
        "  wait 3\n"
        "wait-idle\n"
        "wait-idle 2.5\n"
        "click 10,20\n"
        "click patientList/importImage right\n"
        "double-click ok\n"
        "drag 1,2 3.5,4 right 20\n"
        "drag a b\n"
        "wheel -2 view\n"
        "key ctrl+shift+S\n"
        "key Return\n"
        "type  two  words \r\n"
        "type \"  spaced \\\"q\\\" \\\\ \"\n"
        "drop /tmp/some folder/x.dcm\n"
        "shot out/a.PNG\n"
        "tree t.json\n"
        "expect ok visible\n"
        "expect a/b hidden\n"
        "expect 5,5 text=I:12.5mm W:400 L:40\n"
        "expect name text=\n"
        "hover icon_star\n"
        "wait-ms 600\n";
    // Comment and blank lines yield no steps, so the 25 lines give 23 steps and the first step
    // keeps its real line number, 3.
    ASSERT_TRUE(parsePlayScript(script, steps, error)) << error;
    ASSERT_EQ(steps.size(), 23u);
    EXPECT_EQ(steps[0].kind, K::Size);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[0].width, 1280);
    EXPECT_EQ(steps[0].height, 800);
    // Leading spaces before a step are ignored.
    EXPECT_EQ(steps[1].count, 3);
    // wait-idle without a number defaults to 10 seconds.
    EXPECT_DOUBLE_EQ(steps[2].seconds, 10);
    EXPECT_DOUBLE_EQ(steps[3].seconds, 2.5);
    EXPECT_TRUE(steps[4].target.isPoint);
    EXPECT_FLOAT_EQ(steps[4].target.point.y, 20);
    // A click without a button name is a left click.
    EXPECT_EQ(steps[4].button, PlayStep::Button::Left);
    EXPECT_EQ(steps[5].target.path, "patientList/importImage");
    EXPECT_EQ(steps[5].button, PlayStep::Button::Right);
    EXPECT_EQ(steps[6].kind, K::DoubleClick);
    EXPECT_EQ(steps[7].kind, K::Drag);
    EXPECT_FLOAT_EQ(steps[7].to.point.x, 3.5f);
    EXPECT_EQ(steps[7].button, PlayStep::Button::Right);
    EXPECT_EQ(steps[7].count, 20);
    EXPECT_EQ(steps[8].count, 10);  // default moves
    EXPECT_EQ(steps[9].count, -2);
    EXPECT_EQ(steps[9].target.path, "view");
    // The letter is stored lower case in keyCode, with ctrl and shift as modifier bits.
    EXPECT_EQ(steps[10].keyCode, 's');
    EXPECT_EQ(steps[10].modifiers, PlayStep::kCtrl | PlayStep::kShift);
    EXPECT_EQ(steps[11].keyCode, kKeyEnter);
    // One space after the step name separates it from the text; everything else, inner and
    // trailing spaces included, is kept, and only the carriage return is dropped.
    EXPECT_EQ(steps[12].text, "two  words ");
    EXPECT_EQ(steps[13].text, "  spaced \"q\" \\ ");
    // The drop path keeps its space, so everything after the step name is one argument.
    EXPECT_EQ(steps[14].text, "/tmp/some folder/x.dcm");
    // Shot accepts the file extension in any case.
    EXPECT_EQ(steps[15].kind, K::Shot);
    EXPECT_EQ(steps[16].kind, K::Tree);
    EXPECT_EQ(steps[17].expectation, PlayStep::Expectation::Visible);
    EXPECT_EQ(steps[18].expectation, PlayStep::Expectation::Hidden);
    EXPECT_EQ(steps[19].expectation, PlayStep::Expectation::Text);
    // Everything after text= is kept whole, spaces and colons included.
    EXPECT_EQ(steps[19].text, "I:12.5mm W:400 L:40");
    // text= with nothing after it is an empty expectation, not an error.
    EXPECT_EQ(steps[20].text, "");
    EXPECT_EQ(steps[21].kind, K::Hover);
    EXPECT_EQ(steps[21].target.path, "icon_star");
    EXPECT_EQ(steps[22].kind, K::WaitMs);
    EXPECT_EQ(steps[22].count, 600);
}

TEST(PlayScriptTest, ErrorsNameTheLine) {
    struct Case {
        const char* script;
        const char* error;
    };
    // In the last case the comment, the blank lines and the \r\n ending still count toward line
    // numbers, so the fifth line is reported; a word after the button is a usage error.
    const Case cases[] = {
        {"wait 1\nfly away\n", "line 2: unknown step 'fly'"},
        {"wait\n", "line 1: usage: wait FRAMES"},
        {"wait -1\n", "line 1: wait needs a number of frames (0 or more)"},
        {"wait 2x\n", "line 1: wait needs a number of frames (0 or more)"},
        {"size 10 10\n", "line 1: size needs a width and height between 64 and 16384 pixels"},
        {"size 800\n", "line 1: usage: size WIDTH HEIGHT"},
        {"wait-idle 0\n", "line 1: wait-idle needs a time in seconds above 0 (at most 3600)"},
        {"click\n", "line 1: usage: click TARGET [left|right|middle]"},
        {"hover\n", "line 1: usage: hover TARGET"},
        {"hover a b\n", "line 1: usage: hover TARGET"},
        {"hover 3,\n", "line 1: '3,' is not a target (X,Y or a node name path)"},
        {"wait-ms\n", "line 1: usage: wait-ms MILLISECONDS"},
        {"wait-ms -5\n", "line 1: wait-ms needs a number of milliseconds (0 to 3600000)"},
        {"wait-ms 0.5\n", "line 1: wait-ms needs a number of milliseconds (0 to 3600000)"},
        {"click ok sideways\n", "line 1: the button is left, right or middle, not 'sideways'"},
        {"click 1,x\n", "line 1: '1,x' is not a target (X,Y or a node name path)"},
        {"click a//b\n", "line 1: 'a//b' is not a target (X,Y or a node name path)"},
        {"drag a\n", "line 1: usage: drag FROM TO [left|right|middle] [STEPS]"},
        {"drag a b 0\n", "line 1: '0' is neither a button nor a number of moves (1 to 1000)"},
        {"wheel 0 a\n", "line 1: wheel needs a number of notches (not 0, at most 1000 either way)"},
        {"key ctrl+\n", "line 1: unknown key 'ctrl+'"},
        {"key hyper\n", "line 1: unknown key 'hyper'"},
        {"type\n", "line 1: type needs a text"},
        {"type \"open\\q\"\n", "line 1: bad quoted text (escapes are \\\" \\\\ \\n \\t)"},
        {"shot a.bmp\n", "line 1: shot writes .png or .jpg files"},
        {"tree\n", "line 1: tree needs a file name"},
        {"expect ok\n", "line 1: usage: expect TARGET visible|hidden|text=TEXT"},
        {"expect ok shown\n", "line 1: expect checks visible, hidden or text=TEXT, not 'shown'"},
        {"# fine\n\n\nwait 1\r\nclick 1,2 left extra\n", "line 5: usage: click TARGET [left|right|middle]"},
    };
    for (const Case& c : cases) {
        std::vector<PlayStep> steps;
        std::string error;
        EXPECT_FALSE(parsePlayScript(c.script, steps, error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
        // A failed parse leaves the step list empty rather than holding the steps parsed before
        // the error.
        EXPECT_TRUE(steps.empty());
    }
    std::vector<PlayStep> steps;
    std::string error;
    // A missing file is reported as unreadable, with its path in the message.
    EXPECT_FALSE(loadPlayScript("/nonexistent/script.play", steps, error));
    EXPECT_EQ(error, "cannot read /nonexistent/script.play");
}

TEST(PlayScriptTest, KeyNames) {
    // Names match without regard to case, and single letters come back lower case.
    EXPECT_EQ(keyCodeForName("a"), 'a');
    EXPECT_EQ(keyCodeForName("A"), 'a');
    EXPECT_EQ(keyCodeForName("/"), '/');
    EXPECT_EQ(keyCodeForName("escape"), kKeyEscape);
    EXPECT_EQ(keyCodeForName("Esc"), kKeyEscape);
    EXPECT_EQ(keyCodeForName("BackSpace"), kKeyBackspace);
    EXPECT_EQ(keyCodeForName("PageDown"), kKeyPageDown);
    EXPECT_EQ(keyCodeForName("f1"), kKeyF1);
    EXPECT_EQ(keyCodeForName("Up"), kKeyUp);
    // Unknown names, a space and F13 among them, give 0.
    EXPECT_EQ(keyCodeForName(" "), 0);
    EXPECT_EQ(keyCodeForName("F13"), 0);
}

TEST(PlayScriptTest, NamePathsPreferVisibleNodes) {
    Scene* scene = Scene::create();
    Node* list = Node::create();
    scene->addChild(list, 0, "patientList");
    Node* toolbar = Node::create();
    list->addChild(toolbar, 0, "toolbar");
    Node* hiddenImport = Node::create();
    hiddenImport->setVisible(false);
    toolbar->addChild(hiddenImport, 0, "importImage");
    Node* import = Node::create();
    toolbar->addChild(import, 0, "importImage");
    Node* other = Node::create();
    scene->addChild(other, 0, "importImage");

    // Path parts need not be direct children: patientList/importImage matches through toolbar.
    // When visibility is not required, the first depth-first match wins, and hiddenImport was
    // added before import.
    EXPECT_EQ(findNodeByPath(scene, "patientList/importImage", false), hiddenImport);
    EXPECT_EQ(findNodeByPath(scene, "patientList/toolbar/importImage", false), hiddenImport);
    // A single name searches the whole tree, and patientList is searched before its later sibling,
    // other.
    EXPECT_EQ(findNodeByPath(scene, "importImage", false), hiddenImport);
    scene->onEnter();  // visible matches also have to be in the running scene
    // Asking for visible nodes skips hiddenImport and returns the visible import.
    EXPECT_EQ(findNodeByPath(scene, "patientList/importImage", true), import);
    EXPECT_EQ(findNodeByPath(scene, "importImage", true), import);
    list->setVisible(false);
    // Hiding list hides everything under it, so the path has no visible match, while the plain
    // name falls back to other.
    EXPECT_EQ(findNodeByPath(scene, "patientList/importImage", true), nullptr);
    EXPECT_EQ(findNodeByPath(scene, "importImage", true), other);
    // Parts must run from ancestor to descendant, so the reversed path matches nothing.
    EXPECT_EQ(findNodeByPath(scene, "toolbar/patientList", false), nullptr);
    // Empty and trailing-slash paths contain an empty part and match nothing.
    EXPECT_EQ(findNodeByPath(scene, "", false), nullptr);
    EXPECT_EQ(findNodeByPath(scene, "patientList/", false), nullptr);
    scene->onExit();
    // nodeTypeName reports the concrete class of the node.
    EXPECT_EQ(nodeTypeName(scene), "Scene");
    EXPECT_EQ(nodeTypeName(Label::create("x")), "Label");
}

TEST(PlayScriptTest, JsonQuoting) {
    EXPECT_EQ(jsonQuote("plain"), "\"plain\"");
    // Double quotes and backslashes each gain a backslash.
    EXPECT_EQ(jsonQuote("CHEST, \"ABDOMEN\"\\"), "\"CHEST, \\\"ABDOMEN\\\"\\\\\"");
    EXPECT_EQ(jsonQuote(std::string("a\nb\tc\x01\x7f", 7)), "\"a\\nb\\tc\\u0001\\u007f\"");
    // Valid UTF-8 passes through unchanged, not escaped.
    EXPECT_EQ(jsonQuote("引擎 é"), "\"引擎 é\"");
    EXPECT_EQ(jsonQuote("bad \xff\xc3"), "\"bad \\ufffd\\ufffd\"");
    EXPECT_EQ(jsonQuote("\xc0\xaf"), "\"\\ufffd\\ufffd\"");  // overlong '/'
    EXPECT_EQ(jsonQuote("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate
}
