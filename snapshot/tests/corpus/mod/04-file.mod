[C:\WINDOWS\OLD.TXT]
DeleteFile()
[C:\WINDOWS\SUB]
DeleteTree()
XCopy(C:\X)
  

CopyFile(A,B)
