// Boost.JSON ships as sources to be compiled once into the program; this is that one place.
// Include its headers elsewhere (the plugin list's parser), never <boost/json/src.hpp>.
#include <boost/json/src.hpp>
