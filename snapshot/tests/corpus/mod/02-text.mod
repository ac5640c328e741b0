[$(WINDIR)\NOTES.TXT]
AddLine(BOTTOM)
REM A$(COMMA)B
DeleteLine()
old line
[X.BAT]
InsertToken(SET,TEMP,LEFT)
C:\TMP
InsertCommand(LH,MOUSE.COM,??)
@LH C:\MOUSE.COM
