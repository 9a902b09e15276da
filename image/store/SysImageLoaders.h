// Start-up of the image-file loaders: registers them in the loader registry in their fixed
// order, so that a file whose extension several loaders list goes to the first that takes it.
#pragma once

namespace kyv {

// Registers, once, the loaders of the image units in the order: graphics container, BMP, JPEG,
// PNG, GIF (first frame, named first frame, frame atlas), with the colour-profile readers of
// JPEG and PNG. The loaders of other subsystems (music-file icons, the still-image fallback)
// serve extensions none of these lists, so they register on their own. Every entry point that
// loads image files may call it; calling it again does nothing.
void InitImageLoaders();

}  // namespace kyv
