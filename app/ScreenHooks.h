// Connects the archive screens to what lives above them: the viewer they open a series in.
#pragma once

namespace appScreens {

// Sets screens::hooks(): a series opens in the image viewer screen, whose "goBack" button
// (and Esc) leads back to the patient list.
void install();

}  // namespace appScreens
