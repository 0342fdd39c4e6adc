.. Hilfsprozeduren, die mehrere Module mit "uses" teilen.
procedure Betrag(zahl: Real): String
 return Str(zahl, 10, 2)
endproc

procedure Anrede(name: String): String
 return "Guten Tag, " + name
endproc
