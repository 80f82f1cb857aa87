// Connects the archive screens to what lives above them: the viewer they open a series in.
#pragma once

namespace appScreens {

// Sets screens::hooks(): a series opens in the series scene, which gets a "goBack" button
// (and Esc) leading back to the patient list.
void install();

}  // namespace appScreens
