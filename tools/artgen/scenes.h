#pragma once
// The five pieces of artwork, each rendered as a grey image (1 = brightest shade of its ramp).

#include "raster.h"

namespace artgen {

GreyImage renderSpheres();     // picture 0: chrome spheres over a checkered floor
GreyImage renderCity();        // picture 1: a skyline and its harbour under a giant moon
GreyImage renderPlanet();      // picture 2: mountains under a ringed planet
GreyImage renderHelixStrip();  // strip 0: a DNA double helix
GreyImage renderChainStrip();  // strip 1: a hanging chain

}  // namespace artgen
