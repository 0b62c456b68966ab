// Map source pieces shared by the map source fuzz target and the seed generator: texture files of
// every kind of contents and surface bits (animation chains and damaged headers among them),
// include files, and box brushes.
#pragma once

#include <string>

struct FuzzPoint {
    int x;
    int y;
    int z;
};

// Writes game_folder + "textures/<name>.wal" for every texture the inputs may name.
void WriteFuzzTextures(const std::string& game_folder);

// Writes the include files "inc_brush.map" (one brush) and "inc_self.map" (which includes
// itself) into the folder (which ends in '/'), the rootdir that "$include" names are found in.
void WriteFuzzIncludeFiles(const std::string& folder);

// Once per process: the texture and include files in the scratch folder.
void WriteMapInputFiles();
// Before each map input: gamedir and rootdir name those files (the reset between inputs clears
// them).
void SetMapInputFolders();

// A box brush, one axial side per line, all with the given texture.
std::string BoxBrushText(FuzzPoint mins, FuzzPoint maxs, const std::string& texture = "stone");

// Floor, ceiling and four walls, 16 units thick, around the open box lo..hi.
std::string RoomShellText(FuzzPoint lo, FuzzPoint hi, const std::string& texture = "stone");

// "{\n" + pairs + brushes + "}\n".
std::string EntityBlock(const std::string& pairs, const std::string& brushes = "");
