[PROGMAN.INI]
CreateGroup(Tools)
AddGroupItem(Tools,$(WINDIR)\A.EXE /X$(COMMA)Y,App,$(WINDIR))
[X.INI]
AddUniqueKeyPrf(windows,load)
v
[Desktop]
CreateLink(C:\L.LNK,C:\T.EXE,D,W,A,I,0,0)
