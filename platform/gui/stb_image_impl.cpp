// The bodies of the stb image reader and writer, in a file of their own so
// that the checked builds can treat them as the outside library they are.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
