/*
 * Puts the UFRA_ROOT directory in front of a path, adding a slash between them only where the path
 * lacks one.
 */
#include "UfraPath.h"

#include <cstdlib>

std::string ufraPath(const std::string& path)
{
    const char* root = std::getenv("UFRA_ROOT");
    if (root == nullptr || *root == '\0')
        return path;
    std::string out(root);
    // A root of "/" shrinks to nothing here, so "/opt/ufra" comes out unchanged.
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    if (path.empty() || path.front() != '/')
        out += '/';
    out += path;
    return out;
}
