// Boost.URL ships as sources to be compiled once into the program; this is that one place.
// Include <boost/url.hpp> elsewhere, never <boost/url/src.hpp>.
#include <boost/url/src.hpp>
