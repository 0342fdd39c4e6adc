.. Das Makro "Statistik": Auswertungen über SQL.
procedure Statistik: Integer
 var geaendert = ExecSQL("UPDATE ARTIKEL SET Bestand = 0 WHERE Bestand < 0")
 var ergebnis = OpenSQL("SELECT Status, COUNT(*) FROM AUFTRAEGE GROUP BY Status")
 return ergebnis
endproc
