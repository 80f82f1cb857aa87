/*
 * Parses property-list XML into NSDictionary, NSArray and NSString objects and checks key order,
 * value texts and nesting. It checks that malformed text gives null, while a missing or malformed
 * file gives an empty dictionary. It also checks how the dictionary retains, replaces and releases
 * values, and how its key kind, text or integer, is fixed by the first key and reset by removeAll.
 */
#include "engine/Plist.h"
#include "framework/NSArray.h"
#include "framework/NSDictionary.h"
#include "framework/NSString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using NSUI::NSArray;
using NSUI::NSDictionary;
using NSUI::NSString;

namespace {

const char* kTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>name</key><string>Hot &amp; metal</string>
  <key>count</key><integer>256</integer>
  <key>gamma</key><real>1.5</real>
  <key>on</key><true/>
  <key>blank</key><string> </string>
  <key>rows</key>
  <array><string>a</string><array><integer>1</integer></array><dict><key>x</key><string>y</string></dict></array>
  <key>inner</key>
  <dict><key>z</key><string>last</string></dict>
</dict>
</plist>)";

// Gives a marker string for anything that is not an NSString, so a value of the wrong type fails
// the comparison visibly instead of crashing.
std::string text(engine::Ref* o) {
    auto* s = dynamic_cast<NSString*>(o);
    return s ? s->text : "<not a text>";
}

}  // namespace

TEST(NSDictionary, PropertyListBecomesTextsArraysAndDictionaries) {
    NSDictionary* d = NSDictionary::fromText(kTable);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->keyKind(), NSDictionary::kTextKey);
    // Seven top-level keys, which keyAt must return in document order.
    ASSERT_EQ(d->size(), 7u);
    const char* order[] = {"name", "count", "gamma", "on", "blank", "rows", "inner"};
    for (size_t i = 0; i < d->size(); ++i) EXPECT_EQ(d->keyAt(i), order[i]);
    EXPECT_EQ(text(d->objectFor("name")), "Hot & metal");
    // Integers, reals and booleans all come back as NSString texts, not as numbers.
    EXPECT_EQ(text(d->objectFor("count")), "256");
    EXPECT_EQ(text(d->objectFor("gamma")), "1.5");
    EXPECT_EQ(text(d->objectFor("on")), "true");
    EXPECT_EQ(text(d->objectFor("blank")), " ");
    auto* rows = dynamic_cast<NSArray*>(d->objectFor("rows"));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->count(), 3u);
    EXPECT_EQ(text(rows->objectAt(0)), "a");
    EXPECT_NE(dynamic_cast<NSArray*>(rows->objectAt(1)), nullptr);
    EXPECT_EQ(dynamic_cast<NSDictionary*>(rows->objectAt(2))->textFor("x"), "y");
    EXPECT_EQ(dynamic_cast<NSDictionary*>(d->objectFor("inner"))->textFor("z"), "last");
    EXPECT_EQ(d->objectFor("missing"), nullptr);
    // Once text keys are in use, an integer lookup finds nothing.
    EXPECT_EQ(d->objectFor(intptr_t(1)), nullptr);  // wrong key kind
}

TEST(NSDictionary, MalformedInputGivesNullOrAnEmptyDictionary) {
    const char* bad[] = {
        "", "not xml", "<plist><dict><key>a</key></dict></plist>", "<plist><dict><string>x</string></dict></plist>",
        "<plist><dict><key>a</key><blob/></dict></plist>", "<plist><array/></plist>", "<dict></dict>",
        "<plist><dict><key>a</key><string>x</string>",
    };
    // Every entry is rejected: empty text, text that is not XML, a key with no value, a value with
    // no key, an unknown element, an array as root, no plist element, and an unclosed document.
    for (const char* t : bad) EXPECT_EQ(NSDictionary::fromText(t), nullptr) << t;

    std::string deep = "<plist>";
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    for (int i = 0; i < 5000; ++i) deep += "</array>";
    deep += "</plist>";
    engine::PlistValue v;
    std::string why;
    // Five thousand nested arrays exceed the reader's depth limit, and the reason is reported
    // through why.
    EXPECT_FALSE(engine::readPlistText(deep, v, &why));
    EXPECT_EQ(why, "nested too deeply");

    // Files: missing or malformed still give a dictionary, empty.
    NSDictionary* missing = NSDictionary::fromFile("/nonexistent/dir/table.plist");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->size(), 0u);
    missing->release();
    // mkstemp creates the file and fills in the XXXXXX. The streams below then overwrite it by
    // name.
    char path[] = "/tmp/tarnwick-plist-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    { std::ofstream(path) << "<plist><dict><key>a</key>"; }
    NSDictionary* broken = NSDictionary::fromFile(path);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->size(), 0u);
    broken->release();
    { std::ofstream(path) << kTable; }
    NSDictionary* good = NSDictionary::fromFile(path);
    // fromFile hands back a single reference, which the test releases at the end.
    EXPECT_EQ(good->getReferenceCount(), 1);
    EXPECT_EQ(good->textFor("count"), "256");
    good->release();
    std::remove(path);
}

TEST(NSDictionary, RetainReleaseAndKeyKinds) {
    auto* d = new NSDictionary;
    auto* a = new NSString("a");
    auto* b = new NSString("b");
    d->setObjectFor(a, "k");
    // The dictionary retains what it stores.
    EXPECT_EQ(a->getReferenceCount(), 2);
    d->setObjectFor(a, "k");  // the same object again: nothing changes
    EXPECT_EQ(a->getReferenceCount(), 2);
    d->setObjectFor(b, "k");  // replaced: the old one is released
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(b->getReferenceCount(), 2);
    EXPECT_EQ(d->size(), 1u);
    d->setObjectFor(a, intptr_t(7));  // the other key kind is refused
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(d->objectFor(intptr_t(7)), nullptr);

    NSDictionary* copy = d->deepCopy();
    copy->retain();
    // deepCopy stores a new object with the same text and leaves b's count at 2.
    EXPECT_NE(copy->objectFor("k"), b);
    EXPECT_EQ(text(copy->objectFor("k")), "b");
    EXPECT_EQ(b->getReferenceCount(), 2);
    copy->release();

    d->removeAll();
    EXPECT_EQ(b->getReferenceCount(), 1);
    // removeAll also clears the key kind, so integer keys are accepted again.
    EXPECT_EQ(d->keyKind(), NSDictionary::kNoKey);
    d->setObjectFor(a, intptr_t(7));
    EXPECT_EQ(d->objectFor(intptr_t(7)), a);
    EXPECT_EQ(d->keyKind(), NSDictionary::kIntegerKey);
    d->release();
    // Releasing the dictionary releases each value it held.
    EXPECT_EQ(a->getReferenceCount(), 1);
    a->release();
    b->release();
}
