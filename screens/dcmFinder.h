// The query/retrieve screen.
#pragma once

namespace screens {

// Opens the query/retrieve screen over the running scene.
void openQueryScreen();

}  // namespace screens
